// Sources nobody on the project made, as new users bring them: FFmpeg-made
// clips with mono and 5.1 sound, an end on a frame's time, a long source
// exported with a changed volume, and files cut short or asked for past
// their end. Judged by ffprobe and by the decoded sound itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "export/export_job.h"
#include "linux/media_commands.h"
#include "support/pearson.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;

nlohmann::json probe(const std::string& arguments, const std::filesystem::path& file) {
    const auto result =
        run_command("ffprobe -v error -of json " + arguments + " " + quoted(file.string()));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return nlohmann::json::parse(result.output, nullptr, false);
}

// The first sound track decoded to 48 kHz float, `channels` interleaved.
std::vector<float> decoded_sound(const std::filesystem::path& file, int channels,
                                 const std::string& input_options = "") {
    const auto raw = file.string() + ".f32";
    const auto result =
        run_command("ffmpeg -v error -xerror " + input_options + " -i " + quoted(file.string()) +
                    " -map 0:a:0 -ac " + std::to_string(channels) + " -f f32le " + quoted(raw));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const std::string bytes = test::read_file(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

class OutsideSources : public ::testing::Test {
  protected:
    // A clip FFmpeg makes: a moving picture and `sound` (lavfi audio
    // sources), H.264 at 30 fps, AAC at 48 kHz, the index at the end.
    std::filesystem::path make(const std::string& name, double seconds, const std::string& sound,
                               const std::string& extra = "") {
        const auto path = dir_ / (name + ".mp4");
        const std::string length = std::to_string(seconds);
        const auto made = run_command(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x96:rate=30:duration=" + length +
            " -f lavfi -i " + sound + ":duration=" + length + " " + extra +
            " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -c:a aac -ar 48000 -shortest " +
            quoted(path.string()));
        if (made.exit_code != 0) {
            ADD_FAILURE() << "ffmpeg could not make " << name << ": " << made.output;
        }
        return path;
    }

    Result<ExportedClip> export_of(const std::filesystem::path& source, double start, double end,
                                   std::vector<float> volumes = {}) {
        ExportJob job;
        job.source = source;
        job.start = start;
        job.end = end;
        job.volumes = std::move(volumes);
        return run_export(job, {});
    }

    test::TempDir dir_;
};

// The sample entry of FFmpeg's files always says two channels; the AAC
// configuration says what the frames hold. Copied, the sound keeps its
// own configuration and decodes as the source's.
TEST_F(OutsideSources, MonoAnd51SoundIsCopiedWithItsOwnLayout) {
    const struct {
        const char* name;
        const char* sound;
        int channels;
    } cases[] = {
        {"Mono", "sine=frequency=440:sample_rate=48000", 1},
        {"Surround", "sine=frequency=440:sample_rate=48000", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = make(c.name, 3, c.sound, "-ac " + std::to_string(c.channels));
        auto exported = export_of(source, 0.5, 2.5);
        ASSERT_TRUE(exported) << exported.message();
        EXPECT_EQ(exported->note, "");
        const auto file = dir_ / exported->name;
        EXPECT_EQ(test::decode_problems(file.string(), test::kMp4Input), "");
        const auto stream =
            probe("-select_streams a -show_entries stream=channels", file)["streams"][0];
        EXPECT_EQ(stream["channels"], c.channels);
        // Each channel carries what it carries in the source (FFmpeg puts
        // a mono tone made 5.1 in the centre only).
        const auto shares = [&](const std::vector<float>& samples) {
            std::vector<double> energy(c.channels, 0.0);
            double total = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                energy[i % c.channels] += samples[i] * samples[i];
                total += samples[i] * samples[i];
            }
            for (double& e : energy) {
                e = total > 0 ? e / total : 0;
            }
            return energy;
        };
        const auto ours = shares(decoded_sound(file, c.channels));
        const auto theirs = shares(decoded_sound(source, c.channels));
        for (int channel = 0; channel < c.channels; ++channel) {
            EXPECT_NEAR(ours[channel], theirs[channel], 0.02) << "channel " << channel;
        }
        EXPECT_GT(theirs[c.channels == 6 ? 2 : 0], 0.9);
    }
}

// With a changed volume the sound is decoded and encoded anew: 5.1 used
// to fail to decode ("Invalid data found when processing input") and mono
// came out on the left only; now mono stays mono, and 5.1 is mixed down to
// stereo and the export says so.
TEST_F(OutsideSources, ChangedVolumeOfMonoAnd51SoundKeepsOrMixesDownItsLayout) {
    const struct {
        const char* name;
        int channels;
        int exported_channels;
        const char* note;
    } cases[] = {
        {"Mono", 1, 1, ""},
        {"Surround", 6, 2, "The 5.1 sound of \"SoundHandler\" was mixed down to stereo."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = make(c.name, 3, "sine=frequency=440:sample_rate=48000",
                                 "-ac " + std::to_string(c.channels));
        auto exported = export_of(source, 0.5, 2.5, {0.5f});
        ASSERT_TRUE(exported) << exported.message();
        EXPECT_EQ(exported->note, c.note);
        const auto file = dir_ / exported->name;
        EXPECT_EQ(test::decode_problems(file.string(), test::kMp4Input), "");
        EXPECT_EQ(probe("-select_streams a -show_entries stream=channels",
                        file)["streams"][0]["channels"],
                  c.exported_channels);
        const auto stereo = decoded_sound(file, 2);
        ASSERT_GT(stereo.size(), 96'000u);
        // Both sides carry the tone; the mono one alike on both.
        double left = 0, right = 0, apart = 0;
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
            left += stereo[i] * stereo[i];
            right += stereo[i + 1] * stereo[i + 1];
            apart += (stereo[i] - stereo[i + 1]) * (stereo[i] - stereo[i + 1]);
        }
        EXPECT_GT(left, 1.0);
        EXPECT_GT(right, 1.0);
        if (c.channels == 1) {
            EXPECT_LT(apart, left * 1e-3);
        }
    }
}

// The end of a selection is exclusive: an end on a frame's time does not
// take that frame, as FFmpeg's own cut does not.
TEST_F(OutsideSources, AnEndOnAFramesTimeLeavesThatFrameOut) {
    const auto source = make("Thirty", 31, "sine=frequency=440:sample_rate=48000");
    for (const auto& [end, frames] : {std::pair{10.4, 312}, std::pair{30.0, 900}}) {
        SCOPED_TRACE(end);
        auto exported = export_of(source, 0.0, end);
        ASSERT_TRUE(exported) << exported.message();
        const auto stream = probe(
            "-select_streams v -count_packets -show_entries "
            "stream=nb_read_packets",
            dir_ / exported->name)["streams"][0];
        EXPECT_EQ(stream["nb_read_packets"].get<std::string>(), std::to_string(frames));
    }
}

TEST_F(OutsideSources, ASelectionPastTheEndAndAFileCutBeforeItsIndexSayWhatIsWrong) {
    const auto source = make("Short", 3, "sine=frequency=440:sample_rate=48000");
    auto past = export_of(source, 5.0, 8.0);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.message(), "The clip is only 3.0 s long: the selection starts after its end.");

    // FFmpeg writes the index (moov) last: a copy cut short has none.
    const auto cut = dir_ / "Cut.mp4";
    std::filesystem::copy_file(source, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    auto damaged = export_of(cut, 0.0, 2.0);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.message(),
              "Couldn't read the clip: the file is damaged (cut short before its index)");
}

// A phone clip's picture is stored on its side with a display matrix.
// The editor crops what players show, so the crop is in shown
// coordinates; the export turns the picture upright and writes it with no
// matrix, so every player, and every tool that ignores matrices, shows the
// cut as the editor did.
TEST_F(OutsideSources, ATurnedClipIsCroppedAsShownAndWrittenUpright) {
    const auto stored = make("Stored", 2, "sine=frequency=440:sample_rate=48000");
    const struct {
        const char* tag;  // FFmpeg's rotate tag (counter-clockwise)
        int ours;         // the reader's turn (clockwise)
        int shown_width;
        int shown_height;
    } cases[] = {{"90", 270, 96, 160}, {"270", 90, 96, 160}, {"180", 180, 160, 96}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const auto phone = dir_ / (std::string("Phone ") + c.tag + ".mp4");
        const auto turned =
            run_command("ffmpeg -v error -y -i " + quoted(stored.string()) +
                        " -c copy -metadata:s:v:0 rotate=" + c.tag + " " + quoted(phone.string()));
        ASSERT_EQ(turned.exit_code, 0) << turned.output;
        const auto read = run_command(test::tool_path() + " probe " + quoted(phone.string()));
        ASSERT_EQ(read.exit_code, 0) << read.output;
        EXPECT_EQ(nlohmann::json::parse(read.output)["tracks"][0]["rotation"], c.ours);

        // The lower right corner of the picture as shown, 80x64.
        const int x = c.shown_width - 80;
        const int y = c.shown_height - 64;
        ExportJob job;
        job.source = phone;
        job.start = 0.5;
        job.end = 1.5;
        job.crop = CropRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), 80, 64};
        auto exported = run_export(job, {});
        ASSERT_TRUE(exported) << exported.message();
        const auto file = dir_ / exported->name;

        // Stored as shown: the crop's size and no turn left for players.
        const auto stream =
            probe("-select_streams v -show_entries stream=width,height:stream_side_data",
                  file)["streams"][0];
        EXPECT_EQ(stream["width"], 80);
        EXPECT_EQ(stream["height"], 64);
        EXPECT_FALSE(stream.contains("side_data_list")) << stream.dump();
        const auto exported_read =
            run_command(test::tool_path() + " probe " + quoted(file.string()));
        EXPECT_EQ(nlohmann::json::parse(exported_read.output)["tracks"][0]["rotation"], 0);

        // Its pictures as stored are FFmpeg's own upright cut of the source.
        const auto ours = dir_ / "ours.gray";
        const auto theirs = dir_ / "theirs.gray";
        ASSERT_EQ(run_command("ffmpeg -v error -y -noautorotate -i " + quoted(file.string()) +
                              " -frames:v 1 -pix_fmt gray -f rawvideo " + quoted(ours.string()))
                      .exit_code,
                  0);
        ASSERT_EQ(run_command("ffmpeg -v error -y -ss 0.5 -i " + quoted(phone.string()) +
                              " -vf crop=80:64:" + std::to_string(x) + ":" + std::to_string(y) +
                              " -frames:v 1 -pix_fmt gray -f rawvideo " + quoted(theirs.string()))
                      .exit_code,
                  0);
        const std::string a = test::read_file(ours);
        const std::string b = test::read_file(theirs);
        ASSERT_EQ(a.size(), 80u * 64u);
        ASSERT_EQ(b.size(), a.size());
        double difference = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            difference +=
                std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
        }
        EXPECT_LT(difference / a.size(), 4.0);
    }
}

// A size target scales the picture as shown: a turned 1280x720 clip (shown
// 720x1280) fitted to 0.5 MB steps down to 720 lines upright.
TEST_F(OutsideSources, ATurnedClipFittedToASizeIsScaledUpright) {
    const auto stored = dir_ / "Wide.mp4";
    const auto made = run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=4 -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset ultrafast -g 30 "
        "-pix_fmt yuv420p -c:a aac -shortest " +
        quoted(stored.string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto phone = dir_ / "Tall.mp4";
    ASSERT_EQ(run_command("ffmpeg -v error -y -i " + quoted(stored.string()) +
                          " -c copy -metadata:s:v:0 rotate=90 " + quoted(phone.string()))
                  .exit_code,
              0);
    ExportJob job;
    job.source = phone;
    job.start = 0;
    job.end = 4;
    job.max_bytes = 500'000;
    auto exported = run_export(job, {});
    ASSERT_TRUE(exported) << exported.message();
    const auto file = dir_ / exported->name;
    EXPECT_LT(std::filesystem::file_size(file), 500'000u);
    const auto stream = probe(
        "-select_streams v -show_entries stream=width,height:stream_side_data", file)["streams"][0];
    EXPECT_EQ(stream["width"], 404);
    EXPECT_EQ(stream["height"], 720);
    EXPECT_FALSE(stream.contains("side_data_list")) << stream.dump();

    const auto ours = dir_ / "ours.gray";
    const auto theirs = dir_ / "theirs.gray";
    ASSERT_EQ(run_command("ffmpeg -v error -y -noautorotate -i " + quoted(file.string()) +
                          " -frames:v 1 -pix_fmt gray -f rawvideo " + quoted(ours.string()))
                  .exit_code,
              0);
    ASSERT_EQ(
        run_command("ffmpeg -v error -y -i " + quoted(phone.string()) +
                    " -vf scale=404:720:flags=bicubic -frames:v 1 -pix_fmt gray -f rawvideo " +
                    quoted(theirs.string()))
            .exit_code,
        0);
    const std::string a = test::read_file(ours);
    const std::string b = test::read_file(theirs);
    ASSERT_EQ(a.size(), 404u * 720u);
    ASSERT_EQ(b.size(), a.size());
    double difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
    }
    EXPECT_LT(difference / a.size(), 4.0);
}

// Re-encoded sound is placed by exact sample counts: a 300 s export with a
// changed volume used to drift a sample every 13 s (23 by its end).
// Measured by cross-correlating the export's sound with the source's over
// windows near the start and near the end: the best lag is 0 in both.
TEST_F(OutsideSources, ALongExportWithAChangedVolumeDoesNotDrift) {
    const auto source = make("Long", 300, "anoisesrc=sample_rate=48000:seed=7:amplitude=0.3");
    auto exported = export_of(source, 0.0, 300.0, {0.5f});
    ASSERT_TRUE(exported) << exported.message();
    const auto ours = decoded_sound(dir_ / exported->name, 1);
    const auto theirs = decoded_sound(source, 1);
    ASSERT_GT(ours.size(), 299u * 48'000);
    ASSERT_GT(theirs.size(), 299u * 48'000);
    constexpr int kMostLag = 64;
    constexpr std::size_t kWindow = 48'000;
    auto best_lag = [&](std::size_t at) {
        int best = 0;
        double best_r = -2;
        for (int lag = -kMostLag; lag <= kMostLag; ++lag) {
            const double r = test::pearson(ours.data() + at, theirs.data() + at + lag, kWindow);
            if (r > best_r) {
                best_r = r;
                best = lag;
            }
        }
        EXPECT_GT(best_r, 0.9) << "at " << at;
        return best;
    };
    EXPECT_EQ(best_lag(2 * 48'000), 0);
    EXPECT_EQ(best_lag(150 * 48'000), 0);
    EXPECT_EQ(best_lag(ours.size() - kWindow - 2 * kMostLag - 48'000), 0);
}

}  // namespace
}  // namespace glintora
