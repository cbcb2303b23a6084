// The export job over scripted platform codecs: what it feeds the decoder,
// which frames it converts and encodes, the file it writes, and every way
// it fails without leaving a file behind.
#include "export/export_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <set>

#include "core/export/export_fakes.h"
#include "core/media/mp4_boxes.h"
#include "media/byte_sink.h"
#include "media/demux.h"
#include "media/mp4.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::Bytes;
using test::join;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Times are in 100 ns units, so a second is ten million. The expected values below divide kSecond
// late, as in 74 * kSecond / 30, to avoid carrying the rounding of kFrame.
constexpr std::int64_t kSecond = 10'000'000;
// Truncated to 333'333, so i * kFrame falls slightly short of i / 30 s: frame 74 is written as
// 24'666'642, but reads back as 24'666'666 once the file has rounded it to its 90 kHz clock.
constexpr std::int64_t kFrame = kSecond / 30;
// These four byte strings begin with an Annex B start code, so join() can chain them into one
// access unit. The source clip carries kParams inside its keyframes, while the fake encoder hands
// it over separately as its sequence header.
const Bytes kParams = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                       0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80};
const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
const Bytes kInter = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x33};

Packet packet(const Bytes& bytes, std::int64_t pts, bool key) {
    return {SharedBytes::copy_of(bytes), pts, key};
}

// 3 s of 1280x720 H.264 at 30 fps, a keyframe every second, and one
// audio track whose frame k holds 20 + k % 50 bytes; shown turned by
// `rotation`.
void write_source_clip(const std::filesystem::path& path, std::uint16_t rotation = 0) {
    // Keyframes fall on frames 0, 30 and 60. A selection that starts between them has to be
    // decoded from the keyframe before it, which several tests below count on.
    std::vector<Packet> video;
    for (int i = 0; i < 90; ++i) {
        const bool key = i % 30 == 0;
        video.push_back(
            packet(key ? join({kAud, kParams, kIdr}) : join({kAud, kInter}), i * kFrame, key));
    }
    Mp4AudioTrack audio{"Game", {}, 192'000, 2};
    // 213'333 is one AAC frame of 1024 samples at 48 kHz. 140 of them end at about 2.99 s, just
    // inside the 3 s of video. The sizes repeat after 50 frames, so a copied frame can be
    // recognised by its size: frame 69 has 39 bytes and frame 117 has 37.
    for (int k = 0; k < 140; ++k) {
        audio.packets.push_back(
            packet(Bytes(20 + k % 50, static_cast<std::uint8_t>(k)), k * 213'333, true));
    }
    // A failed ASSERT returns from this helper alone. When SetUp is the caller, GoogleTest then
    // skips the test body; a test that calls it directly carries on with whatever is on disk.
    auto sink = FileSink::create(path);
    ASSERT_TRUE(sink);
    ASSERT_TRUE(write_mp4(**sink, video, {1280, 720, 30, VideoCodec::H264, rotation}, {&audio, 1}));
    ASSERT_TRUE((*sink)->finish());
}

// What the fakes do and what they were asked, shared between a test and the FakeMedia of its runs.
// Left at its defaults, every step succeeds. The recordings and the stop flag are not reset
// between runs, so a test that runs the job more than once must clear what it wants to count
// afresh.
struct FakeMediaScript {
    std::optional<std::string> device_error;
    std::optional<std::string> decoder_error;
    std::optional<std::string> decoder_input_error;
    // Counts refused offers of one input, not polls of the codec; create_decoder turns it into
    // polls.
    int decoder_refusals = 0;
    // Replaces the decoder's one frame per sample, at the sample's time.
    std::function<std::vector<SamplePtr>(Sample&)> decoder_outputs;
    std::set<VideoCodec> encoders = {VideoCodec::H264, VideoCodec::Hevc, VideoCodec::Av1};
    int encoder_refusals = 0;
    std::optional<std::string> chain_error;
    std::optional<std::string> conversion_error;
    // Set once this many frames were converted.
    std::optional<std::size_t> stop_after;
    // The job gets a pointer to this flag and Converter sets it in the middle of a run. The atomic
    // also makes the script uncopyable, which is why the fakes hold it by reference.
    std::atomic<bool> stop{false};
    // Replaces the encoder's keyframe-every-30 H.264 output.
    std::function<std::vector<SamplePtr>(Sample&)> encoder_outputs;

    // What the job asked for.
    std::shared_ptr<std::vector<std::int64_t>> decoder_inputs =
        std::make_shared<std::vector<std::int64_t>>();
    // Source times of the frames handed to the converter, in order of arrival. Frames decoded
    // merely to reach the start of the selection must not show up here.
    std::vector<std::int64_t> converted;
    std::vector<VideoEncoderSettings> encoders_asked;
    std::optional<ConversionPlan> plan;
};

// Stands in for the platform: the job asks it for a device, a decoder, an encoder and a converter,
// and each request either fails with the scripted text or gives a scripted part. It keeps a
// reference to the script, which must outlive it and the converters it makes.
class FakeMedia final : public ExportMedia {
  public:
    explicit FakeMedia(FakeMediaScript& script) : script_(script) {}

    Status open_device() override {
        if (script_.device_error) {
            return Error{*script_.device_error};
        }
        return {};
    }

    // The codec and size arguments are ignored, so no test can tell from the fake whether the job
    // passed the right ones.
    Result<TransformRunner> create_decoder(VideoCodec, std::uint32_t, std::uint32_t) override {
        if (script_.decoder_error) {
            return Error{*script_.decoder_error};
        }
        test::ScriptedCodecScript codec;
        // Refusals are played by an asynchronous codec; without any, the fake is synchronous and
        // takes its input at once.
        codec.asynchronous = script_.decoder_refusals > 0;
        // The job pumps a busy decoder's events between offers: two polls
        // per refused offer.
        codec.refusals = 2 * script_.decoder_refusals;
        codec.input_error = script_.decoder_input_error;
        codec.inputs_taken = script_.decoder_inputs;
        // One frame per sample at the sample's own time, so the number of decoded frames equals
        // the number of inputs. The single byte is filler, since the fake converter never looks at
        // the picture.
        codec.outputs = [](Sample& input) {
            std::vector<SamplePtr> frames;
            frames.push_back(test::memory_sample({7}, *input.time()));
            return frames;
        };
        if (script_.decoder_outputs) {
            codec.outputs = script_.decoder_outputs;
        }
        return test::scripted_runner(std::move(codec), "fake decoder");
    }

    Result<VideoEncoder> create_encoder(const VideoEncoderSettings& settings) override {
        // Recorded before the availability check, so refused attempts count too.
        // OnlyOtherCodecsAreRetriedAsH264 relies on this to see that there was a single attempt.
        script_.encoders_asked.push_back(settings);
        if (!script_.encoders.contains(settings.codec)) {
            return Error{"no encoder for this codec"};
        }
        test::ScriptedCodecScript codec;
        codec.asynchronous = script_.encoder_refusals > 0;
        codec.refusals = script_.encoder_refusals;
        // The output is labelled H.264 whatever codec was asked for, matching the H.264 bytes
        // produced below.
        codec.output_subtype = subtype::kH264;
        codec.sequence_header = kParams;
        if (script_.encoder_outputs) {
            codec.outputs = script_.encoder_outputs;
        } else {
            // The counter lives behind a shared pointer so that copies of the std::function go on
            // counting together. It is new for each encoder: its frames 0, 30, 60 and so on are
            // keyframes, wherever the selection began in the source.
            auto count = std::make_shared<int>(0);
            codec.outputs = [count](Sample& frame) {
                const bool key = (*count)++ % 30 == 0;
                std::vector<SamplePtr> packets;
                // Keyframes come without parameter sets: the job adds them.
                packets.push_back(test::memory_sample(
                    key ? join({kAud, kIdr}) : join({kAud, kInter}), *frame.time(), key));
                return packets;
            };
        }
        auto runner = test::scripted_runner(std::move(codec), "fake encoder");
        if (!runner) {
            return runner.error();
        }
        return VideoEncoder(std::move(runner).value(), settings.codec, false);
    }

    // The plan is stored after the error check, so script_.plan stays as it was when the chain
    // fails. A later run overwrites it.
    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan& plan,
                                                             bool) override {
        if (script_.chain_error) {
            return Error{*script_.chain_error};
        }
        script_.plan = plan;
        return std::unique_ptr<FrameConverter>(std::make_unique<Converter>(script_));
    }

  private:
    // Passes no picture through: it notes the source time of each frame and returns three fixed
    // bytes.
    class Converter final : public FrameConverter {
      public:
        explicit Converter(FakeMediaScript& script) : script_(script) {}
        Result<SamplePtr> convert(Sample& decoded) override {
            if (script_.conversion_error) {
                return Error{*script_.conversion_error};
            }
            // Needs a decoded frame that carries a time; the decoder scripts in these tests copy
            // it from the input sample.
            script_.converted.push_back(*decoded.time());
            // The frame that reaches the limit is still converted and returned. With stop_after at
            // 5 the flag goes up during the fifth call, and the job has to notice it before making
            // a sixth. The size counts conversions of earlier runs as well.
            if (script_.stop_after && script_.converted.size() >= *script_.stop_after) {
                script_.stop = true;
            }
            // The time is 0 for every frame, and the fake encoder copies its input's time to the
            // packet. The job must therefore supply the frame times itself: packets that all said
            // 0 would be dropped as repeats by VideoPacketOrder.
            return test::memory_sample({1, 2, 3}, 0);
        }

      private:
        FakeMediaScript& script_;
    };

    FakeMediaScript& script_;
};

// Gives each test its own temporary directory holding just the 3 s source clip, and runs the real
// run_export over the fakes.
class ExportJobTest : public ::testing::Test {
  protected:
    void SetUp() override { write_source_clip(clip_); }

    // For tests that need the file name alone; the note about a clip that ends early is dropped
    // here.
    Result<std::string> run(const ExportJob& job) {
        auto exported = run_with_note(job);
        if (!exported) {
            return exported.error();
        }
        return exported->name;
    }

    // The environment is built anew for each run, but script_ and progress_ belong to the fixture
    // and keep growing. The zero retry wait lets the tests with thousands of refused offers finish
    // quickly.
    Result<ExportedClip> run_with_note(const ExportJob& job) {
        ExportEnvironment environment;
        environment.media = [this] { return std::make_unique<FakeMedia>(script_); };
        environment.controls.retry_wait = std::chrono::milliseconds(0);
        environment.controls.stop = &script_.stop;
        environment.controls.progress = [this](float value) { progress_.push_back(value); };
        return run_export(job, environment);
    }

    // Start and end are in seconds. The other fields keep their defaults until a test changes
    // them: no crop, no output name.
    ExportJob job(double start, double end) const {
        ExportJob job;
        job.source = clip_;
        job.start = start;
        job.end = end;
        return job;
    }

    // Lists everything in the directory, so a leftover partial file shows up as well. Directory
    // order is unspecified, hence the sort. It goes by byte value: capitals come before small
    // letters, and "clip (edit) (2).mp4" comes before "clip (edit).mp4" because a space sorts
    // before a dot.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay above clip_, whose initializer uses it: members are initialized in the order they
    // are declared.
    test::TempDir dir_;
    std::filesystem::path clip_ = dir_ / "clip.mp4";
    FakeMediaScript script_;
    std::vector<float> progress_;
};

TEST_F(ExportJobTest, ExportsTheSelectionCroppedWithTheClipsSoundBesideTheSource) {
    ExportJob request = job(1.5, 2.5);
    // The odd values are deliberate. The plan below has 101, 641 and 361 brought down to the even
    // 100, 640 and 360, while 50 stays as it is.
    request.crop = CropRect{101, 50, 641, 361};
    auto name = run(request);
    ASSERT_TRUE(name) << name.message();
    EXPECT_EQ(*name, "clip (edit).mp4");

    // Decoding starts at the keyframe at 1 s; the frames 45 (1.5 s) to 74
    // are converted: frame 44 lies more than half a frame early, and frame
    // 75, at the end (2.5 s), belongs after it. (The file keeps times at
    // 90 kHz: frame i is at exactly i / 30 s.)
    ASSERT_FALSE(script_.decoder_inputs->empty());
    EXPECT_EQ(script_.decoder_inputs->front(), kSecond);
    // The last input is also the last frame kept, so the decoder is not fed past the selection. It
    // gets frames 30 to 74, 45 inputs for 30 converted frames.
    EXPECT_EQ(script_.decoder_inputs->back(), 74 * kSecond / 30);
    ASSERT_EQ(script_.converted.size(), 30u);
    EXPECT_EQ(script_.converted.front(), 15 * kSecond / 10);
    EXPECT_EQ(script_.converted.back(), 74 * kSecond / 30);
    ASSERT_TRUE(script_.plan);
    EXPECT_EQ(script_.plan->rect, (CropRect{100, 50, 640, 360}));
    EXPECT_TRUE(script_.plan->cropped);
    ASSERT_EQ(script_.encoders_asked.size(), 1u);
    EXPECT_EQ(script_.encoders_asked[0].width, 640u);
    EXPECT_EQ(script_.encoders_asked[0].height, 360u);
    EXPECT_EQ(script_.encoders_asked[0].fps, 30u);
    EXPECT_EQ(script_.encoders_asked[0].bitrate_kbps, 3000u);

    auto tracks = read_mp4(dir_ / "clip (edit).mp4");
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 2u);
    const Mp4Track& video = (*tracks)[0];
    EXPECT_EQ(video.kind, Mp4TrackKind::Video);
    EXPECT_EQ(video.width, 640);
    EXPECT_EQ(video.height, 360);
    ASSERT_EQ(video.samples.size(), 30u);
    EXPECT_TRUE(video.samples[0].sync);
    // The parameter sets came from the encoder's sequence header.
    EXPECT_FALSE(video.config.empty());

    // The audio frames from 1.5 s to before 2.5 s, copied: frame 70 holds
    // the start, 69 goes before it for the decoder, to frame 117; the edit
    // list starts at 1.5 s, 1344 samples into frame 69.
    const Mp4Track& audio = (*tracks)[1];
    EXPECT_EQ(audio.name, "Game");
    // At 48 kHz the selection runs from sample 72'000 to 120'000. Frame 70 covers 71'680 to 72'703
    // and frame 117 starts at 119'808, while frame 118 would start at 120'832, too late. Frames 69
    // to 117 make 49.
    ASSERT_EQ(audio.samples.size(), 49u);
    EXPECT_EQ(audio.samples[0].size, 20u + 69 % 50);
    EXPECT_EQ(audio.samples[48].size, 20u + 117 % 50);
    // Frame 69 starts at sample 69 * 1024 = 70'656, and 72'000 - 70'656 = 1344. A player skips
    // that much, so the extra leading frame is decoded but not heard.
    EXPECT_EQ(audio.media_start, 1344);
    EXPECT_EQ(audio.offset_hns, 0);

    // Progress rises with the video to its last frame (29 of 30 frames in),
    // then 0.99 and 1.0.
    ASSERT_GE(progress_.size(), 3u);
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_FLOAT_EQ(progress_.front(), 0.0f);
    EXPECT_THAT(std::vector<float>(progress_.end() - 3, progress_.end()),
                ElementsAre(::testing::FloatNear(29.0f / 30, 1e-5f), 0.99f, 1.0f));

    EXPECT_THAT(files(), ElementsAre("clip (edit).mp4", "clip.mp4"));
}

// A turned clip (stored 1280x720, shown as 720x1280) is cropped as shown:
// the same pixels of the stored picture are kept and turned, and the file
// is written upright, with no turn of its own, at the shown crop's size.
TEST_F(ExportJobTest, ATurnedClipIsCroppedAsShownAndWrittenUpright) {
    // The stored rectangle that shows as x 100, y 50, 360x640 after the turn. At 90 degrees the
    // shown y becomes the stored x, the stored y counts back from the shown right edge (720 - 100
    // - 360 = 260), and the sides swap. At 180 both positions count from the far edges and the
    // sides stay. At 270 the stored x counts back (1280 - 50 - 640 = 590) and the shown x becomes
    // the stored y.
    const struct {
        std::uint16_t rotation;
        CropRect stored;
    } cases[] = {
        {90, {50, 720 - 100 - 360, 640, 360}},
        {180, {1280 - 100 - 360, 720 - 50 - 640, 360, 640}},
        {270, {1280 - 50 - 640, 100, 640, 360}},
    };
    for (const auto& c : cases) {
        // Replaces the clip SetUp wrote, so the same source path now carries this turn.
        write_source_clip(clip_, c.rotation);
        ExportJob request = job(1.0, 2.0);
        request.crop = CropRect{100, 50, 360, 640};  // shown pixels
        request.output_name = "turned " + std::to_string(c.rotation);
        // The script is shared by the three rounds; without this, the size check below would count
        // the encoders of earlier rounds.
        script_.encoders_asked.clear();
        auto name = run(request);
        ASSERT_TRUE(name) << name.message();
        ASSERT_TRUE(script_.plan);
        EXPECT_EQ(script_.plan->rect, c.stored) << c.rotation;
        EXPECT_EQ(script_.plan->rotation, c.rotation);
        ASSERT_EQ(script_.encoders_asked.size(), 1u);
        EXPECT_EQ(script_.encoders_asked[0].width, 360u) << c.rotation;
        EXPECT_EQ(script_.encoders_asked[0].height, 640u) << c.rotation;
        auto tracks = read_mp4(dir_ / *name);
        ASSERT_TRUE(tracks) << tracks.message();
        EXPECT_EQ((*tracks)[0].width, 360) << c.rotation;
        EXPECT_EQ((*tracks)[0].height, 640) << c.rotation;
        EXPECT_EQ((*tracks)[0].rotation, 0) << c.rotation;
    }
}

// A clip cut short while it was saved exports what it still holds; asked
// for more, the result says where it ends.
TEST_F(ExportJobTest, AClipCutShortExportsToItsEndAndSaysWhere) {
    // Cuts off the last third in place. The checks that follow make sure the file still opens, is
    // recognised as cut short, and ends before 2.5 s, so that a selection to 3.0 s really asks for
    // more than there is.
    std::filesystem::resize_file(clip_, std::filesystem::file_size(clip_) * 2 / 3);
    auto tracks = read_mp4(clip_);
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_FALSE(cut_short_warning(*tracks).empty());
    const std::int64_t end = clip_duration_hns((*tracks)[0]);
    ASSERT_LT(end, 25 * kSecond / 10);

    auto asked_beyond = run_with_note(job(0.5, 3.0));
    ASSERT_TRUE(asked_beyond) << asked_beyond.message();
    EXPECT_EQ(asked_beyond->note, clip_ends_early(end));
    // The largest double stands for "to the end of the clip". It lies beyond the cut, so the note
    // is expected here too; a selection that ends inside the clip gets an empty one.
    auto to_the_end = run_with_note(job(0.5, std::numeric_limits<double>::max()));
    ASSERT_TRUE(to_the_end) << to_the_end.message();
    EXPECT_EQ(to_the_end->note, clip_ends_early(end));
    auto inside = run_with_note(job(0.5, 1.0));
    ASSERT_TRUE(inside) << inside.message();
    EXPECT_EQ(inside->note, "");

    EXPECT_EQ(clip_ends_early(299'000'000), "The clip ends at 29.9 s; exported to there.");
    // 1.966 s is given as 2.0: the time is rounded to one decimal, not truncated.
    EXPECT_EQ(clip_ends_early(19'660'000), "The clip ends at 2.0 s; exported to there.");
}

TEST_F(ExportJobTest, NamesFollowTheUsersTextOrTheSourceAndNeverReplaceAFile) {
    EXPECT_EQ(run(job(0, 1)).value(), "clip (edit).mp4");
    EXPECT_EQ(run(job(0, 1)).value(), "clip (edit) (2).mp4");
    ExportJob named = job(0, 1);
    // Covers the whole clean-up at once: the outer spaces and the colon go, the space inside
    // stays, and the typed .MP4 becomes a single .mp4 instead of being followed by another. The
    // second run with the same text then gets the number 2.
    named.output_name = "  My: best moment.MP4 ";
    EXPECT_EQ(run(named).value(), "My best moment.mp4");
    EXPECT_EQ(run(named).value(), "My best moment (2).mp4");
    EXPECT_THAT(files(), ElementsAre("My best moment (2).mp4", "My best moment.mp4",
                                     "clip (edit) (2).mp4", "clip (edit).mp4", "clip.mp4"));
}

// A start before 0 and an end beyond the clip are clamped, not refused. The selection then begins
// on the keyframe at 0, so nothing is decoded just to be thrown away and both counts are 90.
TEST_F(ExportJobTest, ASelectionFromTheEndBackToTheStartOfTheClipIsWhole) {
    auto name = run(job(-3, std::numeric_limits<double>::max()));
    ASSERT_TRUE(name) << name.message();
    EXPECT_EQ(script_.converted.size(), 90u);
    EXPECT_EQ(script_.decoder_inputs->size(), 90u);
}

TEST_F(ExportJobTest, ABusyDecoderOrEncoderIsOfferedTheSameInput5001Times) {
    // 5000 refusals and one acceptance make 5001 offers, the most the job makes. One refusal more
    // and it gives up. Each run creates new codecs, so the refusals start over each time.
    script_.decoder_refusals = 5000;  // taken on the last offer
    script_.encoder_refusals = 5000;
    EXPECT_TRUE(run(job(0, 1)));

    script_.decoder_refusals = 5001;
    EXPECT_EQ(run(job(0, 1)).message(), "The video decoder stopped responding.");
    // The decoder has to work again, or its message would come before the encoder is reached.
    script_.decoder_refusals = 0;
    script_.encoder_refusals = 5001;
    EXPECT_EQ(run(job(0, 1)).message(), "The video encoder stopped responding.");
}

TEST_F(ExportJobTest, ClosingTheProgramStopsTheExportAtTheNextSample) {
    // The selection holds 90 frames, so the stop comes early in the run, with output already under
    // way; the directory must still end up with the source alone. The flag stays set afterwards,
    // so this test cannot run the job again.
    script_.stop_after = 5;
    EXPECT_EQ(run(job(0, 3)).message(), "The export was stopped because Glintora is closing.");
    EXPECT_EQ(script_.converted.size(), 5u);
    EXPECT_THAT(files(), ElementsAre("clip.mp4"));
}

TEST_F(ExportJobTest, OnlyOtherCodecsAreRetriedAsH264) {
    // The clip is H.264 already: one attempt, then the message.
    script_.encoders = {};
    EXPECT_EQ(run(job(0, 1)).message(), "No video encoder available: no encoder for this codec");
    ASSERT_EQ(script_.encoders_asked.size(), 1u);  // H.264 is not retried
}

// One way for the export to fail: a change to the script, the job or the clip on disk, and the
// message the user should get.
struct FailureCase {
    // Becomes part of the test's name, so it must be unique in the list and made of characters
    // GoogleTest allows there, with no spaces.
    std::string name;
    // Called after SetUp has written the clip and the request for 0.5 s to 2.5 s exists, and
    // before the job runs, so it may change any of the three.
    std::function<void(FakeMediaScript&, ExportJob&, const std::filesystem::path& clip)> set_up;
    std::string message;  // exact, or the start of it when it ends with "..."
};

class ExportJobFailureTest : public ExportJobTest,
                             public ::testing::WithParamInterface<FailureCase> {};

// Applies `change` to the payload of the box of `type` in the file.
void patch_box(const std::filesystem::path& path, const std::string& type,
               const std::function<void(std::uint8_t* payload)>& change) {
    // The file is read whole, changed in memory and written back at the same length, so the box
    // sizes and offsets in it stay valid.
    std::ifstream in(path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    // The last match: the brand list of ftyp names the codec too.
    const auto at = std::find_end(bytes.begin(), bytes.end(), type.begin(), type.end());
    ASSERT_NE(at, bytes.end());
    // `at` is on the four letters of the type, so the payload starts 4 bytes further on. The
    // letters themselves can be reached at p[-4] to p[-1], which NoVideoTrack uses to rename the
    // sample entry.
    change(&*at + 4);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

TEST_P(ExportJobFailureTest, FailsWithItsMessageAndLeavesNoFile) {
    ExportJob request = job(0.5, 2.5);
    GetParam().set_up(script_, request, clip_);
    auto result = run(request);
    ASSERT_FALSE(result) << *result;
    const std::string& want = GetParam().message;
    // The "..." is cut off before comparing, for messages whose tail comes from the file reader
    // and is not pinned down here.
    if (want.ends_with("...")) {
        EXPECT_THAT(result.message(), ::testing::StartsWith(want.substr(0, want.size() - 3)));
    } else {
        EXPECT_EQ(result.message(), want);
    }
    // The same list fits every case: even MissingClip leaves clip.mp4 in place and merely points
    // the job at another name.
    EXPECT_THAT(files(), ElementsAre("clip.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, ExportJobFailureTest,
    ::testing::
        Values(
            FailureCase{"MissingClip",
                        [](FakeMediaScript&, ExportJob& job, const std::filesystem::path&) {
                            job.source = job.source.parent_path() / "gone.mp4";
                        },
                        "Couldn't read the clip: ..."},
            FailureCase{"NotAnMp4",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // The temporary stream closes at the end of the statement, so the five
                            // bytes are on disk before the job opens the clip.
                            std::ofstream(clip, std::ios::trunc) << "hello";
                        },
                        "Couldn't read the clip: ..."},
            FailureCase{"NoVideoTrack",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // A sample entry nobody decodes.
                            patch_box(clip, "avc1", [](std::uint8_t* p) { p[-4] = 'x'; });
                        },
                        "This clip has no video track."},
            FailureCase{"UnreadableVideoSettings",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // Byte 5 of an avcC record holds the number of sequence parameter sets
                            // in its low five bits. 0xFF claims 31 of them, so reading them runs
                            // past the end of the record.
                            patch_box(clip, "avcC", [](std::uint8_t* p) { p[5] = 0xFF; });
                        },
                        "The clip's video settings are unreadable."},
            FailureCase{"DamagedVideoSize",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            patch_box(clip, "avc1", [](std::uint8_t* p) {
                                // In a video sample entry the width and height are two 16-bit
                                // fields at payload bytes 24 to 27; all ones gives 65535 for both.
                                std::fill(p + 24, p + 28, std::uint8_t{0xFF});
                            });
                        },
                        "The clip's video size (65535x65535) is damaged or larger than an export "
                        "can take."},
            FailureCase{"SoundTrackWithoutChannels",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // Neither the sample entry nor the AAC configuration
                            // (its channel configuration field) gives a count.
                            patch_box(clip, "mp4a", [](std::uint8_t* p) { p[16] = p[17] = 0; });
                            // In the two-byte AAC configuration at bytes 26 and 27, the channel
                            // field is the middle four bits of the second byte; the mask 0x87
                            // clears those and keeps the rest. The offset holds as long as the
                            // descriptor lengths before it take one byte each.
                            patch_box(clip, "esds", [](std::uint8_t* p) { p[27] &= 0x87; });
                        },
                        "The clip's sound track \"Game\" is damaged: it declares 0 channels."},
            // Other programs' clips: sound described and timed as 48 kHz AAC
            // would play at the wrong speed, or as noise.
            FailureCase{"SoundAtAnotherRate",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // The sample rate is a big-endian 16.16 fixed-point number at byte 24,
                            // so its whole part is the first two bytes: 0xAC44 is 44100.
                            patch_box(clip, "mp4a", [](std::uint8_t* p) {
                                p[24] = 0xAC;  // 44100 Hz
                                p[25] = 0x44;
                            });
                        },
                        "The clip's sound track \"Game\" is AAC at 44100 Hz; Glintora exports only "
                        "AAC sound at 48000 Hz."},
            FailureCase{"SoundInAnotherCodec",
                        [](FakeMediaScript&, ExportJob&, const std::filesystem::path& clip) {
                            // The decoder configuration's object type: MP3.
                            patch_box(clip, "esds", [](std::uint8_t* p) { p[11] = 0x6B; });
                        },
                        "The clip's sound track \"Game\" is MP3 at 48000 Hz; Glintora exports only "
                        "AAC sound at 48000 Hz."},
            FailureCase{"SelectionTooShort",
                        [](FakeMediaScript&, ExportJob& job, const std::filesystem::path&) {
                            job.start = 1.0;
                            job.end = 1.2;
                        },
                        "The selection is too short."},
            // The fixture is 3 s long: a selection that starts after its end
            // (or keeps too little of it) says how long the clip is.
            FailureCase{"StartAfterTheClipsEnd",
                        [](FakeMediaScript&, ExportJob& job, const std::filesystem::path&) {
                            job.start = 5.0;
                            job.end = 10.0;
                        },
                        "The clip is only 3.0 s long: the selection starts after its end."},
            FailureCase{"SelectionMostlyPastTheClipsEnd",
                        [](FakeMediaScript&, ExportJob& job, const std::filesystem::path&) {
                            // 1.1 s were asked for, but just 0.1 s of that lies inside the clip.
                            // The length is judged after clamping to the clip, and the message
                            // then blames the clip's end, not the selection itself.
                            job.start = 2.9;
                            job.end = 4.0;
                        },
                        "The clip is only 3.0 s long: too little of the selection is in it."},
            FailureCase{"EndBeforeStart",
                        [](FakeMediaScript&, ExportJob& job, const std::filesystem::path&) {
                            // Reversed times are not swapped: a negative length counts as too
                            // short.
                            job.start = 2.0;
                            job.end = 1.0;
                        },
                        "The selection is too short."},
            FailureCase{
                "NoDevice",
                [](FakeMediaScript& s, ExportJob&,
                   const std::filesystem::path&) { s.device_error = "no adapter (0x887A0004)"; },
                "Graphics setup failed: no adapter (0x887A0004)"},
            FailureCase{"NoDecoder",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            s.decoder_error = "No H.264 decoder is available on this PC.";
                        },
                        "No H.264 decoder is available on this PC."},
            FailureCase{"DecoderRefusesInput",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            // Unlike a decoder that cannot be created, whose text is shown as it
                            // is, an error while feeding it gets the prefix "Decoding failed: ".
                            s.decoder_input_error = "bad data";
                        },
                        "Decoding failed: bad data"},
            // A decoder that cannot follow the source gives fewer frames (or
            // frames at other times) than the selection holds: 0.5 s to 2.5 s
            // is frames 15 to 74 (the end is exclusive).
            FailureCase{"DecoderLosesFrames",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            // Decoding starts at the keyframe at 0, so the counter equals the
                            // frame number. Frames 3, 7, 11 and so on are lost; within 15 to 74
                            // those are 15, 19 up to 71, 15 frames in all, which leaves 45 of 60.
                            auto count = std::make_shared<int>(0);
                            s.decoder_outputs = [count](Sample& input) {
                                std::vector<SamplePtr> frames;
                                if ((*count)++ % 4 != 3) {
                                    frames.push_back(test::memory_sample({7}, *input.time()));
                                }
                                return frames;
                            };
                        },
                        "The video decoder gave 45 of the selection's 60 frames, so the export "
                        "would be damaged. This clip's video cannot be exported."},
            FailureCase{"DecoderRepeatsFrames",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            // Both copies have a time inside the selection, so checking times
                            // alone would let them through; it is the total, 2 * 60 = 120, that
                            // gives the fault away.
                            s.decoder_outputs = [](Sample& input) {
                                std::vector<SamplePtr> frames;
                                frames.push_back(test::memory_sample({7}, *input.time()));
                                frames.push_back(test::memory_sample({7}, *input.time()));
                                return frames;
                            };
                        },
                        "The video decoder gave 120 of the selection's 60 frames, so the export "
                        "would be damaged. This clip's video cannot be exported."},
            FailureCase{"NoEncoder",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            s.encoders = {};
                        },
                        "No video encoder available: no encoder for this codec"},
            FailureCase{"NoConversionChain",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            s.chain_error = "out of video memory";
                        },
                        "Graphics setup failed: out of video memory"},
            FailureCase{"ConversionFails",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            s.conversion_error = "device removed";
                        },
                        "Frame conversion failed: device removed"},
            FailureCase{"EncoderGivesNothing",
                        [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                            // The encoder accepts its frames without an error but never gives a
                            // packet, so the job can find out only from the lack of output.
                            s.encoder_outputs = [](Sample&) { return std::vector<SamplePtr>(); };
                        },
                        "The encoder produced no usable video."},
            FailureCase{
                "EncoderStartsWithoutAKeyframe",
                [](FakeMediaScript& s, ExportJob&, const std::filesystem::path&) {
                    // The packets have good times but the first is not a keyframe, and a file that
                    // starts with it could not be decoded from its beginning. VideoPacketOrder
                    // gives this same message, as the last test shows.
                    s.encoder_outputs = [](Sample& frame) {
                        std::vector<SamplePtr> packets;
                        packets.push_back(test::memory_sample(join({kAud, kInter}), *frame.time()));
                        return packets;
                    };
                },
                "The encoder produced no usable video."}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(ExportPacketsTest, RepeatedOrEarlierTimesAreDroppedAndAKeyframeComesFirst) {
    // The one-byte payload serves as a label, so the kept packets can be told apart even when
    // their times are equal.
    auto tagged = [](std::uint8_t tag, std::int64_t pts, bool key) {
        return Packet{SharedBytes::copy_of(std::vector<std::uint8_t>{tag}), pts, key};
    };
    VideoPacketOrder order;
    std::vector<std::uint8_t> kept;
    // After 20 has been kept, 10 is earlier and the second 20 is a repeat. Both are dropped, the
    // latter even though it is a keyframe, and 30 goes on from there.
    for (const Packet& packet : {tagged(1, 0, true), tagged(2, 20, false), tagged(3, 10, false),
                                 tagged(4, 20, true), tagged(5, 30, false)}) {
        auto admitted = order.admit(packet);
        ASSERT_TRUE(admitted) << admitted.message();
        // There are three outcomes: true to keep the packet, false to drop it without harm, and an
        // error when the stream cannot be used at all.
        if (*admitted) {
            kept.push_back(packet.data[0]);
        }
    }
    EXPECT_THAT(kept, ElementsAre(1, 2, 5));
    EXPECT_EQ(order.kept(), 3u);

    // A new order is needed because the keyframe rule applies to the first packet. Here the packet
    // is refused with an error and not just dropped while waiting for a later keyframe.
    VideoPacketOrder late_keyframe;
    EXPECT_EQ(late_keyframe.admit(tagged(1, 0, false)).message(),
              "The encoder produced no usable video.");
}

}  // namespace
}  // namespace glintora
