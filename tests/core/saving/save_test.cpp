/*
 * Exercises saving a replay as an MP4 clip, from encoded packets in a ReplayBuffer to the files on
 * disk. Helpers build synthetic H.264 access units and AAC frames with known sizes and stamps,
 * load them into a buffer and wrap it in a SaveRequest aimed at a temporary folder. The fixture
 * tests call write_clip for its result, or save_clip where the log, the posted result or the wait
 * for sound matters, then read clip, sidecar, log or file modes back. Expected numbers follow from
 * the helpers' frame counts and durations, so changing a helper moves assertions in several tests.
 */
#include "saving/save.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/os_error.h"
#include "base/unicode_text.h"
#include "media/adts.h"
#include "media/demux.h"
#include "saving/filename.h"
#include "saving/sidecar.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Times count units of 100 ns, 10,000,000 to the second. The division truncates, so a frame lasts
// 333,333 units and 60 frames end at 19,999,980, slightly short of 2 s.
constexpr std::int64_t kFrameHns = 10'000'000 / 30;
// 1,024 samples at 48 kHz last 213,333.33 units, cut to 213,333. The LL matters: the product,
// 10,240,000,000, does not fit in 32 bits.
constexpr std::int64_t kAacFrameHns = 1024LL * 10'000'000 / 48'000;

// Offers no header, so parameter sets can come only from the access units themselves. Without
// this, a stream built with with_parameter_sets = false might still find some and the muxer's
// refusal could not be tested.
class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// H.264 access units shaped like an encoder's: delimiter, parameter sets on
// keyframes, one slice.
EncodedOutput access_unit(int index, bool with_parameter_sets = true) {
    // One keyframe per 30 frames: in a 60-frame stream these are frames 0 and 30, so one starts
    // each second.
    const bool keyframe = index % 30 == 0;
    EncodedOutput out;
    out.data = {0, 0, 0, 1, 0x09, 0xF0};
    // With the flag off, the keyframe keeps its IDR slice and clean_point and lacks nothing but
    // the parameter sets, so a refusal can be put down to them alone.
    if (keyframe && with_parameter_sets) {
        out.data.insert(out.data.end(), {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9,
                                         0x40, 0xA0, 0x3D, 0xA1, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00,
                                         0x00, 0x03, 0x00, 0x3C, 0x8F, 0x16, 0x2D, 0x96, 0,    0,
                                         0,    1,    0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0});
    }
    // The low five bits of the byte after the start code give the NAL type: 0x65 is an IDR slice
    // (5), 0x41 a non-IDR slice (1). It has to agree with clean_point below.
    out.data.insert(out.data.end(),
                    {0, 0, 0, 1, static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41), 0x88, 0x84});
    // Padding bytes run from 0x10 to 0xD7. None is zero, so the padding cannot form a start code
    // and split the slice. Its length varies from 200 to 206 bytes, which gives neighbouring
    // samples different sizes.
    for (int i = 0; i < 200 + index % 7; ++i) {
        out.data.push_back(static_cast<std::uint8_t>(0x10 + (i + index) % 200));
    }
    out.pts = index * kFrameHns;
    out.clean_point = keyframe;
    return out;
}

// Frames follow each other without a gap, frame k starting at start + k * 213,333. Sizes cycle
// through 100 to 104 bytes, and the fill byte tells one track's payload from another's.
std::vector<EncodedOutput> aac_frames(int count, std::int64_t start, std::uint8_t fill) {
    std::vector<EncodedOutput> frames;
    for (int k = 0; k < count; ++k) {
        frames.push_back({std::vector<std::uint8_t>(100 + k % 5, fill), start + k * kAacFrameHns});
    }
    return frames;
}

// 2 s of video at 30 fps; audio on every track.
std::shared_ptr<ReplayBuffer> filled_buffer(const std::vector<std::string>& sources,
                                            bool with_parameter_sets = true) {
    auto buffer = ReplayBuffer::create(30, sources);
    buffer->set_format({320, 240, 30, VideoCodec::H264});
    ParamCache cache;
    NoSequenceHeader encoder;
    std::vector<EncodedOutput> video;
    for (int i = 0; i < 60; ++i) {
        video.push_back(access_unit(i, with_parameter_sets));
    }
    buffer->ingest_video(VideoCodec::H264, video, cache, encoder);
    // 100 AAC frames last 21,333,300 units, longer than the video, so a save has to cut the sound
    // at the clip's end. With two sources there are three tracks: the mix at 0, then the sources
    // at 213,333 and 426,666.
    for (std::size_t t = 0; t < buffer->track_count(); ++t) {
        // Later tracks start a little later, as a source that opened late.
        buffer->push_audio(t, aac_frames(100, static_cast<std::int64_t>(t) * 213'333,
                                         static_cast<std::uint8_t>(t + 1)));
    }
    return buffer;
}

// Gives the names in file order. An unreadable clip records a test failure and yields an empty
// list, so callers can compare the result without checking for an error first.
std::vector<std::string> audio_track_names(const std::filesystem::path& clip) {
    auto tracks = read_mp4(clip);
    EXPECT_TRUE(tracks) << (tracks ? "" : tracks.message());
    std::vector<std::string> names;
    if (tracks) {
        for (const auto& track : *tracks) {
            if (track.kind == Mp4TrackKind::Audio) {
                names.push_back(track.name);
            }
        }
    }
    return names;
}

// googletest builds a new fixture for every test, so each has its own folder and log. The log is
// closed in TearDown because dir_ is destroyed after that, and the log file lives inside it.
class SaveTest : public ::testing::Test {
  protected:
    void SetUp() override { open_log_in(dir_.path()); }
    void TearDown() override { close_log(); }
    std::string log() const { return read_file(dir_ / "glintora.log"); }

    // Asking for 30 s covers the whole 2 s that filled_buffer records. The buffer is shared, so a
    // test can keep its own pointer and go on pushing media while a save runs. Fields not set here
    // keep their defaults until a test fills them in.
    SaveRequest request(std::shared_ptr<ReplayBuffer> buffer, bool all_tracks = false) const {
        SaveRequest request;
        request.clips_dir = dir_ / "clips";
        request.buffer = std::move(buffer);
        request.seconds = 30;
        request.all_tracks_in_file = all_tracks;
        return request;
    }

    TempDir dir_;
};

TEST_F(SaveTest, OneSourceGoesIntoTheClipWithoutSidecar) {
    // With a single source there is nothing to mix: the clip's one audio track carries the
    // source's own name, and no sidecar folder is made.
    const SaveResult result = write_clip(request(filled_buffer({"Desktop Audio"})));
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(result->parent_path(), dir_ / "clips");
    EXPECT_THAT(path_to_utf8(result->filename()), StartsWith("Glintora "));
    EXPECT_EQ(audio_track_names(*result), std::vector<std::string>{"Desktop Audio"});
    EXPECT_FALSE(std::filesystem::exists(dir_ / "clips" / ".glintora"));
}

TEST_F(SaveTest, SeveralSourcesGetTheMixInTheClipAndOneFilePerSourceBeside) {
    // The first pass expects only the mix in the clip, the second the mix followed by both
    // sources. The per-source files beside the clip are expected in both passes.
    for (const bool all_tracks : {false, true}) {
        SaveRequest asked = request(filled_buffer({"Desktop Audio", "Microphone"}), all_tracks);
        // The microphone was left out of the mix: its file says so.
        asked.sources_in_mix = {true, all_tracks ? false : true};
        // ... at 1 s into the clip, so its mix holds both choices.
        if (all_tracks) {
            asked.mix_changed_at = 10'000'000;
        }
        const SaveResult result = write_clip(asked);
        ASSERT_TRUE(result) << result.message();
        const std::vector<std::string> expected =
            all_tracks ? std::vector<std::string>{"Mix", "Desktop Audio", "Microphone"}
                       : std::vector<std::string>{"Mix"};
        EXPECT_EQ(audio_track_names(*result), expected);
        const auto sidecar = read_sidecar(*result);
        ASSERT_TRUE(sidecar);
        ASSERT_EQ(sidecar->sources.size(), 2u);
        // The offsets come from filled_buffer: track 0 is the mix, so the first source is track 1
        // and starts at 213,333. File names count sources rather than tracks, hence 0.aac for
        // track 1.
        EXPECT_EQ(sidecar->sources[0], (Sidecar::Source{"Desktop Audio", "0.aac", 213'333}));
        EXPECT_EQ(sidecar->sources[1],
                  (Sidecar::Source{"Microphone", "1.aac", 426'666, !all_tracks}));
        EXPECT_EQ(sidecar->mix_changed, all_tracks);
        // Frames from their offset up to the clip's end (2 s), none later.
        const std::string adts = read_file(sidecar_dir(*result) / "0.aac");
        // Division rounded up: a frame that starts before the clip's end counts even if it runs
        // past it. Here 19,786,667 / 213,333 is 92.75, so 93 frames are expected out of the 100
        // pushed.
        const std::int64_t frames = (20'000'000 - 213'333 + kAacFrameHns - 1) / kAacFrameHns;
        const std::span<const std::uint8_t> adts_bytes(
            reinterpret_cast<const std::uint8_t*>(adts.data()), adts.size());
        EXPECT_EQ(adts_payloads(adts_bytes).size(), static_cast<std::size_t>(frames));
    }
}

TEST(MixChangedInClip, ChangesFromASecondBeforeTheFirstFrameOnCount) {
    constexpr std::int64_t kFirst = 50'000'000;
    // With the first frame at 50,000,000, a change at 39,999,999 is too old to count and one at
    // 40,000,001 counts. A request with no change time gives false, and a change after the first
    // frame counts as well.
    const struct {
        std::optional<std::int64_t> changed_at;
        bool counts;
    } cases[] = {
        {std::nullopt, false},
        {kFirst - 10'000'001, false},
        {kFirst - 9'999'999, true},  // the mixer's half second behind, and margin
        {kFirst + 20'000'000, true},
    };
    for (const auto& c : cases) {
        SaveRequest request;
        request.mix_changed_at = c.changed_at;
        EXPECT_EQ(mix_changed_in_clip(request, kFirst), c.counts) << c.changed_at.value_or(-1);
    }
}

#ifndef _WIN32
// lstat describes a link itself instead of its target, so a link in place of a file would show.
// The mask keeps the setuid, setgid and sticky bits, so a stray one fails the comparison too.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A recording is private: the per-source audio (and its folders) is the
// owner's alone; the clip honours the umask.
TEST_F(SaveTest, SavedFilesGetPrivateModesAndTheClipHonoursTheUmask) {
    // The umask belongs to the whole process. It is put back right after the save and before the
    // assertions, because a failing ASSERT returns at once and would leave 022 set for later
    // tests. A clip made with 0666 under 022 ends up 0644.
    const mode_t previous = ::umask(022);
    const SaveResult result = write_clip(request(filled_buffer({"Desktop Audio", "Microphone"})));
    ::umask(previous);
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(mode_of(*result), 0644u);
    EXPECT_EQ(mode_of(dir_ / "clips" / ".glintora"), 0700u);
    EXPECT_EQ(mode_of(sidecar_dir(*result)), 0700u);
    for (const char* name : {"0.aac", "1.aac", "sources.json"}) {
        EXPECT_EQ(mode_of(sidecar_dir(*result) / name), 0600u) << name;
    }
    EXPECT_EQ(mode_of(dir_ / "glintora.log"), 0600u);
}

// Another user who made the default folder first (say, in a shared folder)
// would read every clip: it is refused, while a folder the user chose
// stays the user's decision.
TEST_F(SaveTest, ADefaultClipsFolderOfAnotherUserIsRefused) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    SaveRequest planted = request(filled_buffer({"Desktop Audio"}));
    std::filesystem::create_directories(planted.clips_dir);
    ::chmod(planted.clips_dir.c_str(), 0777);
    ASSERT_EQ(::chown(planted.clips_dir.c_str(), 65534, 65534), 0);
    // Ownership is checked for the default folder only. The same folder, still owned by the other
    // user, is refused with this flag on and accepted below with it off.
    planted.default_folder = true;
    const SaveResult refused = write_clip(planted);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(),
              "Cannot use " + path_to_utf8(planted.clips_dir) + ": it belongs to another user");
    // The refusal has to come before the first file is created, so not even a temporary one may be
    // left behind.
    EXPECT_TRUE(std::filesystem::is_empty(planted.clips_dir));
    planted.default_folder = false;
    EXPECT_TRUE(write_clip(planted));
}

// A clips folder closed to others keeps its clips from them too.
TEST_F(SaveTest, AClipIsNeverReadableByUsersTheFolderKeepsOut) {
    std::filesystem::create_directories(dir_ / "clips");
    ::chmod((dir_ / "clips").c_str(), 0750);
    // With a umask of 0 nothing but the folder's mode can restrict the clip. The expected mode is
    // 0666 & 0750 = 0640: the group may read, as it may in the folder, and others get nothing.
    const mode_t previous = ::umask(0);
    const SaveResult result = write_clip(request(filled_buffer({"Desktop Audio"})));
    ::umask(previous);
    ASSERT_TRUE(result) << result.message();
    EXPECT_EQ(mode_of(*result), 0640u);
}

// Links planted in the clips folder never redirect a save's writes.
TEST_F(SaveTest, PlantedLinksInTheSidecarFoldersWriteNothingOutside) {
    const std::filesystem::path outside = dir_ / "outside";
    std::filesystem::create_directories(outside);
    write_file(outside / "victim", "precious");
    // plant receives the clip's expected base name because the sidecar folder is named after it.
    // sidecar_written tells the two outcomes apart: a link in place of a file still leaves a
    // readable sidecar, while a link in place of a folder gives up the per-source audio and keeps
    // the clip.
    struct Case {
        const char* what;
        std::function<void(const std::string& stem)> plant;
        bool sidecar_written;
    };
    const Case cases[] = {
        {"0.aac is a link",
         [&](const std::string& stem) {
             std::filesystem::create_directories(dir_ / "clips" / ".glintora" / stem);
             std::filesystem::create_symlink(outside / "victim",
                                             dir_ / "clips" / ".glintora" / stem / "0.aac");
         },
         true},
        {"sources.json is a link",
         [&](const std::string& stem) {
             std::filesystem::create_directories(dir_ / "clips" / ".glintora" / stem);
             std::filesystem::create_symlink(outside / "victim",
                                             dir_ / "clips" / ".glintora" / stem / "sources.json");
         },
         true},
        {"the clip's folder is a link",
         [&](const std::string& stem) {
             std::filesystem::create_directories(dir_ / "clips" / ".glintora");
             std::filesystem::create_directory_symlink(outside,
                                                       dir_ / "clips" / ".glintora" / stem);
         },
         false},
        {".glintora is a link",
         [&](const std::string&) {
             std::filesystem::create_directory_symlink(outside, dir_ / "clips" / ".glintora");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all deletes a link without following it, so the links of the previous case go
        // while outside and its victim file stay for the next one.
        std::filesystem::remove_all(dir_ / "clips");
        std::filesystem::create_directories(dir_ / "clips");
        // The save names its clip from the local time: plant for this second.
        const std::string stem = clip_base_name(local_time_now());
        c.plant(stem);
        // Two sources are needed here: with one there is no sidecar, and the save would not come
        // near the planted links.
        const SaveResult result =
            write_clip(request(filled_buffer({"Desktop Audio", "Microphone"})));
        ASSERT_TRUE(result) << result.message();
        if (file_stem(*result) != stem) {
            continue;  // the second turned over; the next case plants again
        }
        // Both ways out are covered: the victim's text shows nothing was written through a link,
        // and the count of one entry shows no new file was created in the linked folder.
        EXPECT_EQ(read_file(outside / "victim"), "precious");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside),
                                std::filesystem::directory_iterator()),
                  1);
        EXPECT_EQ(read_sidecar(*result).has_value(), c.sidecar_written);
        if (!c.sidecar_written) {
            EXPECT_NE(log().find("could not save per-source audio: "), std::string::npos);
        }
    }
}
#endif

TEST_F(SaveTest, NothingRecordedYetWhenThereIsNoVideo) {
    auto empty = ReplayBuffer::create(30, {"a"});
    auto audio_only = ReplayBuffer::create(30, {"a"});
    audio_only->push_audio(0, aac_frames(10, 0, 1));
    // An untouched buffer and one with sound but no video give the same answer. It comes before
    // any folder is made, as the check after the loop shows.
    for (const auto& buffer : {empty, audio_only}) {
        const SaveResult result = write_clip(request(buffer));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.message(), "Nothing recorded yet");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "clips"));
}

TEST_F(SaveTest, FolderThatCannotBeCreatedIsReportedWithTheSystemError) {
    // A regular file stands where a parent folder is needed, so creating the folder fails on every
    // platform and for root too, which a test based on permissions would not.
    write_file(dir_ / "file", "x");
    SaveRequest blocked = request(filled_buffer({}));
    blocked.clips_dir = dir_ / "file" / "clips";
    const SaveResult result = write_clip(blocked);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.message(),
                StartsWith("Cannot create " + path_to_utf8(blocked.clips_dir) + ": "));
    EXPECT_THAT(result.message(), EndsWith(")"));
    EXPECT_THAT(result.message(), HasSubstr(" (os error "));
}

// Every entry of a folder, hidden ones and folders too.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator throws when the folder is missing, so an empty result also shows that the
    // folder exists. The order of entries is unspecified; compare them without relying on it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    return names;
}

TEST_F(SaveTest, ClipWithoutParameterSetsIsRefusedAndLeavesNothing) {
    const SaveResult result = write_clip(request(filled_buffer({}, false)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.message(), "Mux failed: missing codec parameter sets");
    EXPECT_THAT(entries(dir_ / "clips"), ::testing::IsEmpty());
}

#ifdef _WIN32
constexpr int kDiskFullCode = 112;      // ERROR_DISK_FULL
constexpr int kOtherWriteError = 1117;  // ERROR_IO_DEVICE
#else
constexpr int kDiskFullCode = 28;    // ENOSPC
constexpr int kOtherWriteError = 5;  // EIO
#endif

// Passes bytes on to the file until `fail_at` of them went through, then
// fails as the system would.
class FailingSink final : public PositionedSink {
  public:
    FailingSink(PositionedSink& file, std::uint64_t fail_at, int code, std::uint64_t* seen)
        : file_(file), fail_at_(fail_at), code_(code), seen_(seen) {}
    Status write(std::span<const std::uint8_t> bytes) override {
        *seen_ += bytes.size();
        // With fail_at 100 and 90 bytes in the file, a write of 20 passes 10 on and then fails,
        // like a disk that fills in the middle of a write. A later write finds no room left and
        // fails again. UINT64_MAX as the limit lets everything through.
        if (file_.size() + bytes.size() > fail_at_) {
            const auto room = static_cast<std::size_t>(fail_at_ - file_.size());
            (void)file_.write(bytes.first(room));
            return Error{os_error_text(code_)};
        }
        return file_.write(bytes);
    }
    std::uint64_t size() const override { return file_.size(); }
    // Writes at an offset are neither counted nor limited, so the simulated failure comes from
    // appended bytes only.
    Status write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        return file_.write_at(offset, bytes);
    }

  private:
    PositionedSink& file_;
    std::uint64_t fail_at_;
    int code_;
    std::uint64_t* seen_;
};

// A write that fails at any byte leaves no file (clip, temporary or
// per-source) and says what happened; a full disk in plain words.
TEST_F(SaveTest, AWriteFailingAtAnyByteLeavesNothingAndSaysWhy) {
    // A first save that cannot fail measures how many bytes are appended. The cases below derive
    // their failure points from that total, so they follow the clip's size when the format or the
    // helpers change.
    std::uint64_t whole = 0;
    {
        SaveRequest counting = request(filled_buffer({"Desktop Audio", "Microphone"}));
        counting.wrap_sink = [&](PositionedSink& file) {
            return std::make_unique<FailingSink>(file, UINT64_MAX, 0, &whole);
        };
        ASSERT_TRUE(write_clip(counting));
        // The measured clip has to go, or the later checks for an empty folder would find it.
        std::filesystem::remove_all(dir_ / "clips");
    }
    struct Case {
        const char* what;
        std::uint64_t fail_at;
        int code;
    };
    const Case cases[] = {
        {"first byte", 0, kDiskFullCode},
        {"inside the index", 100, kDiskFullCode},
        {"inside the media", whole / 2, kDiskFullCode},
        {"last byte", whole - 1, kDiskFullCode},
        {"another error", whole / 2, kOtherWriteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t seen = 0;
        SaveRequest failing = request(filled_buffer({"Desktop Audio", "Microphone"}));
        failing.wrap_sink = [&](PositionedSink& file) {
            return std::make_unique<FailingSink>(file, c.fail_at, c.code, &seen);
        };
        // Claiming 3,400,000 free bytes gets the save past its check ahead of writing, so the
        // error really comes from the sink. The same figure then appears in the message as 3 MB.
        failing.free_space = [](const std::filesystem::path&) {
            return std::optional<std::uint64_t>(3'400'000);
        };
        const SaveResult result = write_clip(failing);
        ASSERT_FALSE(result);
        // Only the disk-full code is turned into plain words with sizes. Another code keeps the
        // system's own text behind "Mux failed: ".
        if (c.code == kDiskFullCode) {
            EXPECT_EQ(result.message(), "Could not save the clip: the disk holding " +
                                            path_to_utf8(dir_ / "clips") +
                                            " is full (3 MB free, the clip needs about 1 MB).");
        } else {
            EXPECT_EQ(result.message(), "Mux failed: " + os_error_text(kOtherWriteError));
        }
        // The failed save must also remove what it had written up to the failure, even when just
        // the last byte was missing.
        EXPECT_THAT(entries(dir_ / "clips"), ::testing::IsEmpty());
    }
}

// Where the clip's size is known, a disk without room for it is found
// before anything is written.
TEST_F(SaveTest, TooLittleFreeSpaceIsFoundBeforeWriting) {
    SaveRequest cramped = request(filled_buffer({"Desktop Audio", "Microphone"}));
    bool wrote = false;
    std::uint64_t ignored = 0;
    // The wrapper runs when a file is opened for writing, so wrote staying false shows the save
    // stopped before that point.
    cramped.wrap_sink = [&](PositionedSink& file) {
        wrote = true;
        return std::make_unique<FailingSink>(file, UINT64_MAX, 0, &ignored);
    };
    std::uint64_t free = 3'000'000;
    cramped.free_space = [&](const std::filesystem::path& folder) {
        EXPECT_EQ(folder, dir_ / "clips");
        return std::optional<std::uint64_t>(free);
    };
    // The buffer holds less than 50 KB of encoded media, yet 200,000 free bytes are refused: the
    // check asks for more than the bare media, and the message gives the need as about 1 MB.
    free = 200'000;
    const SaveResult refused = write_clip(cramped);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.message(), "Could not save the clip: the disk holding " +
                                     path_to_utf8(dir_ / "clips") +
                                     " is full (0 MB free, the clip needs about 1 MB).");
    EXPECT_FALSE(wrote);
    EXPECT_THAT(entries(dir_ / "clips"), ::testing::IsEmpty());
    // With room again the next save is a clean one.
    free = 3'000'000;
    // The callback reads free by reference, so the same request sees the new amount. The refusal
    // before it must leave nothing that would get in this save's way.
    const SaveResult saved = write_clip(cramped);
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_THAT(entries(dir_ / "clips"),
                ::testing::UnorderedElementsAre(path_to_utf8(saved->filename()), ".glintora"));
    EXPECT_TRUE(read_sidecar(*saved));
}

// The clip is named from the moment of the press, however long the save
// takes; a name already taken gets a number.
TEST_F(SaveTest, TheClipIsNamedFromThePress) {
    // Both saves use one request and so one press time, which forces the name clash without
    // depending on the clock.
    SaveRequest pressed = request(filled_buffer({}));
    pressed.press_local_time = LocalTime{2026, 5, 1, 18, 30, 0};
    const SaveResult first = write_clip(pressed);
    const SaveResult second = write_clip(pressed);
    ASSERT_TRUE(first) << first.message();
    ASSERT_TRUE(second) << second.message();
    EXPECT_EQ(first->filename(), "Glintora 2026-05-01 18-30-00.mp4");
    EXPECT_EQ(second->filename(), "Glintora 2026-05-01 18-30-00 (2).mp4");
    // Two entries mean two clips and no .glintora folder, as the buffer has no sources.
    EXPECT_THAT(entries(dir_ / "clips"), ::testing::SizeIs(2));
}

// Keeps posted results for the test to inspect. The mutex lets post be called from a thread other
// than the one that calls take.
class RecordingPoster final : public SaveResultPoster {
  public:
    bool post(std::unique_ptr<SaveResult> result) override {
        std::lock_guard lock(mutex_);
        results_.push_back(std::move(result));
        return true;
    }
    std::vector<std::unique_ptr<SaveResult>> take() {
        std::lock_guard lock(mutex_);
        // Moving the vector out leaves results_ empty, so a second take does not return old
        // results. The returned vector is built before the lock is released.
        return std::move(results_);
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<SaveResult>> results_;
};

TEST_F(SaveTest, SaveClipLogsAndPostsEveryOutcome) {
    RecordingPoster poster;
    save_clip(request(filled_buffer({})), poster);
    save_clip(request(ReplayBuffer::create(30, {})), poster);
    // The results are read without waiting: save_clip posts before it returns, so they stand in
    // call order, the success first and then the failure for the empty buffer.
    const auto results = poster.take();
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(*results[0]);
    EXPECT_THAT(log(), HasSubstr("] saved " + path_to_utf8(results[0]->value()) + "\n"));
    ASSERT_FALSE(*results[1]);
    EXPECT_THAT(log(), HasSubstr("] save failed: Nothing recorded yet\n"));
}

// Saves requested in quick succession run side by side and must never
// share a file name, even within the same second.
class SaveConcurrency : public SaveTest {};

TEST_F(SaveConcurrency, SavesInTheSameSecondAreNumberedAndEachFileIsComplete) {
    auto buffer = filled_buffer({"a", "b"});
    constexpr int kSaves = 4;
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock. The initial error makes a save that did not run fail the test.
    std::vector<SaveResult> results(kSaves, SaveResult(Error{"not run"}));
    std::vector<std::thread> threads;
    for (int i = 0; i < kSaves; ++i) {
        threads.emplace_back(
            [&, i] { results[static_cast<std::size_t>(i)] = write_clip(request(buffer)); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::filesystem::path> paths;
    for (const auto& result : results) {
        ASSERT_TRUE(result) << result.message();
        paths.insert(*result);
        // results[0] can be dereferenced here because the loop's first pass has already asserted
        // it. Equal bytes also show that a clip's content does not depend on its name or number.
        EXPECT_EQ(read_file(*result), read_file(*results[0]));
        EXPECT_TRUE(read_sidecar(*result));
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kSaves));
    // Saves within one second take the base name, then (2), (3), ...
    std::map<std::string, std::set<std::string>> by_second;
    for (const auto& path : paths) {
        const std::string name = path_to_utf8(path.filename());
        // The sample name serves only for its length, 28 characters, which cuts off " (2).mp4" and
        // leaves the part up to the second. Grouping by it keeps the test right when the saves
        // straddle a second.
        by_second[name.substr(0, std::string("Glintora 2025-01-31 09-05-07").size())].insert(name);
    }
    for (const auto& [base, names] : by_second) {
        std::set<std::string> expected{base + ".mp4"};
        // Numbers must have no gap. Three names in one second have to be the base, (2) and (3); a
        // save that skipped to (4) would fail.
        for (std::size_t n = 2; n <= names.size(); ++n) {
            expected.insert(base + " (" + std::to_string(n) + ").mp4");
        }
        EXPECT_EQ(names, expected);
    }
}

// A track's end in hns from the clip's start.
std::int64_t track_end(const Mp4Track& track) {
    // The track needs at least one sample. Multiplying before dividing keeps the precision: 44,032
    // units at a timescale of 48,000 end at 9,173,333, whereas dividing first would give 0.
    const Mp4Sample& last = track.samples.back();
    return track.offset_hns +
           static_cast<std::int64_t>((last.time + last.duration) * 10'000'000 / track.timescale);
}

TEST_F(SaveConcurrency, APressWaitsForTheSoundUpToItAndEveryTrackEndsThere) {
    struct Case {
        bool sound_arrives;  // the audio encoder catches up during the wait
    };
    for (const Case c : {Case{true}, Case{false}}) {
        // 2 s of video; the sound of both sources and the mix only to 0.9 s.
        auto buffer = ReplayBuffer::create(30, {"a", "b"});
        buffer->set_format({320, 240, 30, VideoCodec::H264});
        ParamCache cache;
        NoSequenceHeader encoder;
        std::vector<EncodedOutput> video;
        for (int i = 0; i < 60; ++i) {
            video.push_back(access_unit(i));
        }
        buffer->ingest_video(VideoCodec::H264, video, cache, encoder);
        for (std::size_t t = 0; t < buffer->track_count(); ++t) {
            // 43 frames end at 9,173,319, about 0.9 s, so at the press at 1.5 s the sound of every
            // track is still missing.
            buffer->push_audio(t, aac_frames(43, 0, 1));
        }
        SaveRequest asked = request(buffer, true);
        const std::int64_t press = 15'000'000;
        asked.press_time = press;
        // Plays the late encoder while save_clip blocks the test's thread. The extra 60 frames
        // continue where the first 43 ended and reach about 2.2 s, past the press, so the wait can
        // end.
        std::thread late_sound([&] {
            if (!c.sound_arrives) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (std::size_t t = 0; t < buffer->track_count(); ++t) {
                buffer->push_audio(t, aac_frames(60, 43 * kAacFrameHns, 1));
            }
        });
        RecordingPoster poster;
        const auto started = std::chrono::steady_clock::now();
        save_clip(asked, poster);
        const auto waited = std::chrono::steady_clock::now() - started;
        // Joined before any ASSERT, because one that fails returns from the test, and destroying a
        // thread that is still joinable ends the whole process.
        late_sound.join();
        EXPECT_LT(waited, std::chrono::seconds(3));  // bounded
        const auto results = poster.take();
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(*results[0]) << results[0]->message();
        const auto tracks = read_mp4(results[0]->value());
        ASSERT_TRUE(tracks);
        ASSERT_EQ(tracks->size(), 4u);  // video, mix, a, b
        // By the buffer's stamps, frame 45 starts at 14,999,985, just before the press, and ends
        // at 15,333,318. The clip keeps the frame shown at the press and nothing beyond it.
        const std::int64_t video_end = track_end(tracks->at(0));
        EXPECT_GE(video_end, press);
        EXPECT_LE(video_end, press + kFrameHns);
        for (std::size_t t = 1; t < tracks->size(); ++t) {
            const std::int64_t end = track_end(tracks->at(t));
            // Sound is cut in whole AAC frames, so each track may end up to one frame to either
            // side of the press. Without the late sound a track simply ends where its frames did.
            if (c.sound_arrives) {
                EXPECT_GE(end, press - kAacFrameHns) << t;
                EXPECT_LE(end, press + kAacFrameHns) << t;
            } else {
                // (the file's timescale rounds to whole units)
                EXPECT_LE(end, 43 * kAacFrameHns + 1'000) << t;
            }
        }
        if (c.sound_arrives) {
            EXPECT_GE(waited, std::chrono::milliseconds(200));
        } else {
            // When the sound does not come, the save waits out the full limit, then still writes
            // the clip with what it has and notes the gap in the log.
            EXPECT_GE(waited, kPressWaitLimit);
            EXPECT_THAT(log(), HasSubstr("save: media up to the press did not arrive"));
        }
    }
}

}  // namespace
}  // namespace glintora
