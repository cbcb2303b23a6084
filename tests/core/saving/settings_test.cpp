/*
 * Checks how settings pass between a Config, the TOML file and JSON. parse_config_text is tested
 * on plain strings, load_config and save_config on a temporary folder with its own log, and the
 * JSON pair on values. One distinction runs through the tests: a number of the right type but out
 * of range is brought inside its limits, while a wrong type or an unknown codec rejects the input
 * as a whole. Many expectations compare with a default Config, so a changed default affects
 * several tests at once.
 */
#include "saving/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "base/log.h"
#include "base/unicode_text.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A failed parse is recorded without stopping the test, and the defaults are returned, so callers
// can read fields without checking for an error.
Config parse_ok(const std::string& text) {
    auto config = parse_config_text(text);
    EXPECT_TRUE(config) << text << "\n" << (config ? "" : config.message());
    return config ? *config : Config{};
}

TEST(ConfigParse, EmptyTextGivesTheDefaults) {
    const Config config = parse_ok("");
    EXPECT_EQ(config, Config{});
    EXPECT_EQ(config.clip_seconds, 90u);
    EXPECT_EQ(config.codec, "h264");
    // Desktop sound and the microphone are the sources when the key is absent. An explicit empty
    // list is something else and stays empty, as a later test shows.
    ASSERT_EQ(config.audio_sources.size(), 2u);
    EXPECT_EQ(config.audio_sources[0], (AudioSource{"default:output", "Desktop Audio", 1.0f}));
    EXPECT_EQ(config.audio_sources[1], (AudioSource{"default:input", "Microphone", 1.0f}));
}

// The member pointer lets one loop check different fields. An audio bitrate goes up to the next
// step of 96, 128, 160 and 192: 100 becomes 128, 161 becomes 192. For output_height, 0 passes
// unchanged although 100 is raised to 144, and the odd 1081 goes down to 1080.
TEST(ConfigParse, ValuesAreBroughtInsideTheirLimits) {
    struct Case {
        std::string text;
        std::uint32_t Config::*field;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"clip_seconds = 3", &Config::clip_seconds, 5},
        {"clip_seconds = 5000", &Config::clip_seconds, 1200},
        {"fps = 1", &Config::fps, 10},
        {"fps = 1000", &Config::fps, 240},
        {"bitrate_kbps = 10", &Config::bitrate_kbps, 1000},
        {"bitrate_kbps = 999999", &Config::bitrate_kbps, 150000},
        {"audio_bitrate_kbps = 0", &Config::audio_bitrate_kbps, 96},
        {"audio_bitrate_kbps = 96", &Config::audio_bitrate_kbps, 96},
        {"audio_bitrate_kbps = 100", &Config::audio_bitrate_kbps, 128},
        {"audio_bitrate_kbps = 160", &Config::audio_bitrate_kbps, 160},
        {"audio_bitrate_kbps = 161", &Config::audio_bitrate_kbps, 192},
        {"audio_bitrate_kbps = 4000000000", &Config::audio_bitrate_kbps, 192},
        {"output_height = 0", &Config::output_height, 0},
        {"output_height = 100", &Config::output_height, 144},
        {"output_height = 1081", &Config::output_height, 1080},
        {"output_height = 9999", &Config::output_height, 4320},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_ok(c.text).*c.field, c.expected) << c.text;
    }
}

TEST(ConfigParse, SourceVolumesDefaultToOneAndAreClamped) {
    const Config config = parse_ok(R"(
[[audio_sources]]
id = "a"
name = "no volume"
[[audio_sources]]
id = "b"
name = "loud"
volume = 9.5
[[audio_sources]]
id = "c"
name = "negative integer"
volume = -1
[[audio_sources]]
id = "d"
name = "nan"
volume = nan
[[audio_sources]]
id = "e"
name = "huge"
volume = 1e300
[[audio_sources]]
id = "f"
name = "half"
volume = 0.5
)");
    ASSERT_EQ(config.audio_sources.size(), 6u);
    // Volumes are held between 0 and 4. NaN compares false with everything, so an ordinary clamp
    // could let it through; here it must become 0. 1e300 does not fit in a float, so it has to be
    // limited before it is narrowed.
    const float expected[] = {1.0f, 4.0f, 0.0f, 0.0f, 4.0f, 0.5f};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(config.audio_sources[i].volume, expected[i]) << config.audio_sources[i].name;
    }
    // An empty list is a choice of no sources and must not bring the two defaults back.
    EXPECT_EQ(parse_ok("audio_sources = []").audio_sources.size(), 0u);
}

TEST(ConfigParse, SourcesAreInTheMixUnlessLeftOut) {
    // A file from before the choice existed: every source stays in the mix.
    const Config old = parse_ok("[[audio_sources]]\nid = \"a\"\nname = \"Game\"\nvolume = 0.5\n");
    ASSERT_EQ(old.audio_sources.size(), 1u);
    EXPECT_TRUE(old.audio_sources[0].in_mix);
    EXPECT_TRUE(Config{}.audio_sources[0].in_mix && Config{}.audio_sources[1].in_mix);
    const Config chosen = parse_ok(
        "[[audio_sources]]\nid = \"a\"\nname = \"Game\"\nin_mix = true\n"
        "[[audio_sources]]\nid = \"app:discord\"\nname = \"Discord\"\nin_mix = false\n");
    ASSERT_EQ(chosen.audio_sources.size(), 2u);
    EXPECT_TRUE(chosen.audio_sources[0].in_mix);
    EXPECT_FALSE(chosen.audio_sources[1].in_mix);
}

// Each source costs a capture stream: a file listing thousands must not
// exhaust the descriptors at every start.
TEST(ConfigParse, AudioSourcesAreCutToTheFirst32) {
    std::string text;
    // 40 sources are written, s0 to s39, and the first 32 are kept in order, so s31 is the last.
    // Running normalise on the result again must not shorten it further.
    for (int i = 0; i < 40; ++i) {
        text += "[[audio_sources]]\nid = \"s" + std::to_string(i) + "\"\nname = \"n\"\n";
    }
    const Config config = parse_ok(text);
    ASSERT_EQ(config.audio_sources.size(), kMaxAudioSources);
    EXPECT_EQ(kMaxAudioSources, 32u);
    EXPECT_EQ(config.audio_sources.front().id, "s0");
    EXPECT_EQ(config.audio_sources.back().id, "s31");
    EXPECT_EQ(normalise(config).audio_sources.size(), 32u);
}

TEST(ConfigParse, NonAsciiTextInStringsAndCommentsIsFine) {
    // Covers a leading byte order mark, which is skipped, and the quote rules of multi-line
    // strings: up to two quotes may stand directly before the closing three and belong to the
    // text. The C++ literal is split before "deos" because d and e are hex digits and would be
    // taken into the \xad escape.
    const Config config = parse_ok(
        "\xef\xbb\xbf# Einstellungen f\xc3\xbcr \"Glintora\" \xe3\x80\x81\n"
        "hotkey = 'Alt+\xc3\xbc' # \xc3\xbc\n"
        "output_dir = \"\"\"\nC:\\\\V\xc3\xad"
        "deos \\\"\"\"\"\"\n"
        "[[audio_sources]]\nid = '''\xef\xb3\xbf'''''\nname = \"\\u00fc\xc3\xbc\"\n");
    EXPECT_EQ(config.hotkey, "Alt+\xc3\xbc");
    EXPECT_EQ(config.output_dir,
              "C:\\V\xc3\xad"
              "deos \"\"");
    ASSERT_EQ(config.audio_sources.size(), 1u);
    EXPECT_EQ(config.audio_sources[0].id, "\xef\xb3\xbf''");
    EXPECT_EQ(config.audio_sources[0].name, "\xc3\xbc\xc3\xbc");

    // Literal strings keep backslashes and quotes as they are.
    const Config literal =
        parse_ok("hotkey = 'C:\\\xc3\xbc \"x\"'\noutput_dir = '''\n\xc3\xbc\\\n\"\"\"'''''\n");
    EXPECT_EQ(literal.hotkey, "C:\\\xc3\xbc \"x\"");
    // Within triple single quotes, the newline right after the opening is dropped, but a backslash
    // at a line's end stays and does not join the lines. Of the five closing quotes, two are text.
    EXPECT_EQ(literal.output_dir, "\xc3\xbc\\\n\"\"\"''");
}

// A file written before the extra save lengths, the clips folder's limits,
// the naming, markers and fresh replays loads exactly as it did.
TEST(ConfigParse, AFileFromBeforeTheSaveLengthsLoadsWithTheirDefaults) {
    const Config config = parse_ok(R"(clip_seconds = 120
fps = 30
codec = "hevc"
hotkey = "Ctrl+F9"
audio_bitrate_kbps = 128

[[audio_sources]]
id = "default:output"
name = "Desktop Audio"
)");
    // The one source listed in the file replaces both defaults rather than being added to them.
    // Keys the file lacks must equal a fresh Config, which the whole-object comparison checks.
    Config expected;
    expected.clip_seconds = 120;
    expected.fps = 30;
    expected.codec = "hevc";
    expected.hotkey = "Ctrl+F9";
    expected.audio_bitrate_kbps = 128;
    expected.audio_sources = {{"default:output", "Desktop Audio", 1.0f}};
    EXPECT_EQ(config, expected);
    EXPECT_TRUE(config.save_lengths.empty());
    EXPECT_EQ(config.mark_hotkey, "");
    EXPECT_EQ(config.clip_naming, "date");
    EXPECT_EQ(config.clips_folder_max_gb, 0u);
    EXPECT_EQ(config.clips_max_age_days, 0u);
    EXPECT_FALSE(config.fresh_replay_after_save);
}

TEST(ConfigParse, SaveLengthsAndFolderLimitsAreBroughtInsideTheirLimits) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> lengths;
        std::uint32_t max_gb;
        std::uint32_t max_days;
        const char* naming;
    };
    // Each length is limited by what is kept, not just by its own range: with clip_seconds at 60,
    // 2 becomes 5 and 90 becomes 60. Without disk storage 1,000 drops to 300 even where
    // clip_seconds is 1,200. On disk 1,000 stays and 4,000 becomes 1,800. Unlike a bad codec, an
    // unknown clip_naming falls back without rejecting the file.
    const Case cases[] = {
        // Lengths run from 5 s to the replay length the recorder keeps.
        {"clip_seconds = 60\n[[save_lengths]]\nseconds = 2\n[[save_lengths]]\nseconds = 90\n",
         {5, 60},
         0,
         0,
         "date"},
        {"clip_seconds = 1200\n[[save_lengths]]\nseconds = 1000\n", {300}, 0, 0, "date"},
        // A replay on disk keeps up to an hour.
        {"replay_storage = \"disk\"\nclip_seconds = 1800\n[[save_lengths]]\nseconds = 1000\n"
         "[[save_lengths]]\nseconds = 4000\n",
         {1000, 1800},
         0,
         0,
         "date"},
        // A fifth length is dropped.
        {"[[save_lengths]]\nseconds = 10\n[[save_lengths]]\nseconds = 20\n"
         "[[save_lengths]]\nseconds = 30\n[[save_lengths]]\nseconds = 40\n"
         "[[save_lengths]]\nseconds = 50\n",
         {10, 20, 30, 40},
         0,
         0,
         "date"},
        {"clips_folder_max_gb = 4000000\nclips_max_age_days = 99999", {}, 100000, 3650, "date"},
        {"clips_folder_max_gb = 20\nclips_max_age_days = 7\nclip_naming = \"app\"",
         {},
         20,
         7,
         "app"},
        // A naming this version does not know names clips by the date.
        {"clip_naming = \"{app}\"", {}, 0, 0, "date"},
    };
    for (const Case& c : cases) {
        const Config config = parse_ok(c.text);
        std::vector<std::uint32_t> lengths;
        for (const SaveLength& length : config.save_lengths) {
            lengths.push_back(length.seconds);
        }
        EXPECT_EQ(lengths, c.lengths) << c.text;
        EXPECT_EQ(config.clips_folder_max_gb, c.max_gb) << c.text;
        EXPECT_EQ(config.clips_max_age_days, c.max_days) << c.text;
        EXPECT_EQ(config.clip_naming, c.naming) << c.text;
    }
}

TEST(ConfigParse, UnknownKeysAreIgnored) {
    // The extras include an array inside a source and a date inside a table, neither used by a
    // known key, so ignoring a key must not depend on its value's type.
    const Config config = parse_ok(R"(
future_option = "x"
clip_seconds = 30
[[audio_sources]]
id = "a"
name = "A"
colour = [1, 2]
[extra_table]
key = 1979-05-27
)");
    EXPECT_EQ(config.clip_seconds, 30u);
    ASSERT_EQ(config.audio_sources.size(), 1u);
    EXPECT_EQ(config.audio_sources[0].name, "A");
}

TEST(ConfigParse, AnyErrorRejectsTheWholeFile) {
    struct Case {
        std::string text;
        std::string message_part;
    };
    const Case cases[] = {
        {"codec = \"H264\"", "codec"},
        {"codec = 1", "codec"},
        {"clip_seconds = -3", "clip_seconds"},
        {"clip_seconds = 4294967296", "clip_seconds"},
        {"clip_seconds = 30.0", "clip_seconds"},
        {"monitor = -1", "monitor"},
        {"fps = \"60\"", "fps"},
        {"play_sound_on_save = 1", "play_sound_on_save"},
        {"hotkey = 1979-05-27", "hotkey"},
        {"audio_sources = \"none\"", "audio_sources"},
        {"[[audio_sources]]\nid = \"a\"", "audio_sources[0].name"},
        {"[[audio_sources]]\nname = \"a\"", "audio_sources[0].id"},
        {"[[audio_sources]]\nid = \"a\"\nname = \"b\"\nvolume = \"loud\"", "volume"},
        {"[[audio_sources]]\nid = \"a\"\nname = \"b\"\nin_mix = \"no\"",
         "audio_sources[0].in_mix: expected true or false, found a string"},
        {"[[audio_sources]]\nid = \"a\"\nname = \"b\"\nin_mix = 0",
         "audio_sources[0].in_mix: expected true or false, found 0"},
        {"clip_seconds = ", "line 1"},
        {"clip_seconds = 30\nclip_seconds = 40", "line 2"},
        {"output_dir = \"\xff\xfe\"", "UTF-8"},
        // Non-ASCII text outside strings is not TOML (and must never reach
        // the parser's character tables unchecked).
        {"\xc3\xbc = 1", "non-ASCII"},
        {"hotkey = \"F9\"\nfps = 1\xef\xb3\xbf", "line 2, column 8"},
        {"x = [1, \xe3\x80\x81]", "non-ASCII"},
        {"x = \"\"\"\\\xc3\xbc\"\"\"", "escape"},
    };
    for (const auto& c : cases) {
        auto config = parse_config_text(c.text);
        ASSERT_FALSE(config) << c.text;
        EXPECT_THAT(config.message(), HasSubstr(c.message_part)) << c.text;
    }
}

// Opens the log inside the test's own folder, so a test can check that a load stayed silent as
// well as what it reported. The log file also counts when a test counts the folder's entries.
class ConfigFileTest : public ::testing::Test {
  protected:
    void SetUp() override { open_log_in(dir_.path()); }
    void TearDown() override { close_log(); }
    std::string log() const { return read_file(dir_ / "glintora.log"); }

    TempDir dir_;
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsAndIsWrittenWithTheHeader) {
    // The parent folder does not exist either, so loading has to create it before it writes the
    // default file. A missing file is normal on a first start and logs nothing.
    const auto path = dir_ / "new" / "config.toml";
    EXPECT_EQ(load_config(path), Config{});
    const std::string text = read_file(path);
    EXPECT_THAT(text, StartsWith(std::string(kConfigHeader) + "\nclip_seconds = 90\n"));
    EXPECT_EQ(log(), "");
    // The header speaks of what exists: no tray items, and the platform's
    // own devices.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("tray")));
#ifndef _WIN32
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("Windows")));
#endif
}

TEST_F(ConfigFileTest, EmptyFileGivesDefaultsWithoutALogLine) {
    const auto path = dir_ / "config.toml";
    // An empty file counts as present: it gives the defaults but is not filled in, unlike a
    // missing one.
    write_file(path, "");
    EXPECT_EQ(load_config(path), Config{});
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(log(), "");
}

TEST_F(ConfigFileTest, MalformedOrNonUtf8FileIsLoggedAndNeverOverwritten) {
    const std::string contents[] = {
        "clip_seconds = 30\ncodec = \"H264\"\n", "clip_seconds = [",
        "output_dir = \"C:\\\\Vid\xe9os\"\n",  // Latin-1, not UTF-8
    };
    for (const auto& content : contents) {
        const auto path = dir_ / "config.toml";
        write_file(path, content);
        EXPECT_EQ(load_config(path), Config{});
        // The file must keep its exact bytes. Writing the defaults over it would cost the user
        // every setting because of one typing error.
        EXPECT_EQ(read_file(path), content);
    }
    EXPECT_THAT(log(), HasSubstr("] config parse error, using defaults: codec"));
    EXPECT_THAT(log(),
                HasSubstr("] config parse error, using defaults: the file is not valid UTF-8"));
}

TEST_F(ConfigFileTest, AFileAboveOneMebibyteIsRefusedUnreadAndLeftAlone) {
    // Settings padded with a comment to exactly the bound still load.
    const std::string settings = "fps = 30\n#";
    // The comment is padded so that the file is exactly 1,048,576 bytes long, which must still
    // load. The one extra byte below is what tips it over.
    const std::string at_bound = settings + std::string((1 << 20) - settings.size(), 'x');
    const auto path = dir_ / "config.toml";
    write_file(path, at_bound);
    EXPECT_EQ(load_config(path).fps, 30u);
    EXPECT_EQ(log(), "");

    const std::string above = at_bound + "x";
    write_file(path, above);
    // fps is back at its default here: nothing of the oversized file is used, though its first
    // line is valid.
    EXPECT_EQ(load_config(path), Config{});
    EXPECT_EQ(read_file(path), above);
    EXPECT_THAT(log(), HasSubstr("] config read error, using defaults: the file is longer than "
                                 "1048576 bytes\n"));
}

TEST_F(ConfigFileTest, SavedSettingsLoadBackIdentically) {
    // Every value already lies within its limits, for example an even height and 128 as an allowed
    // audio step. Otherwise loading would adjust it and the comparison would fail. The folder name
    // holds a quote, backslash, newline, tab and control character, which the writer has to
    // escape, and 0.3f must survive its way through text.
    Config config;
    config.clip_seconds = 120;
    config.fps = 144;
    config.codec = "av1";
    config.bitrate_kbps = 45000;
    config.monitor = 3;
    config.output_height = 1440;
    config.hotkey = "Ctrl+Shift+F9";
    config.output_dir = "D:\\Clips \"best\"\n\t\xc3\xbc\x7f";
    config.separate_audio_tracks = true;
    config.play_sound_on_save = false;
    config.audio_bitrate_kbps = 128;
    config.audio_sources = {{"default:output", "Desktop Audio", 0.3f},
                            {"{0.0.1.00000000}.{abc}", "Headset \xf0\x9f\x8e\xa7", 4.0f},
                            {"x", "zero", 0.0f, false}};
    const auto path = dir_ / "deeper" / "config.toml";
    ASSERT_TRUE(save_config(config, path));
    EXPECT_EQ(load_config(path), config);

    config.audio_sources.clear();
    ASSERT_TRUE(save_config(config, path));
    // The empty list has to be written out. If the key were left off, the next load would bring
    // back the two default sources.
    EXPECT_THAT(read_file(path), HasSubstr("\naudio_sources = []\n"));
    EXPECT_EQ(load_config(path), config);
    EXPECT_EQ(log(), "");
}

TEST_F(ConfigFileTest, SaveLengthsFollowTheSourcesAndReadBack) {
    const auto path = dir_ / "config.toml";
    Config config;
    config.audio_sources.clear();
    // Both lengths lie between 5 s and the default replay of 90 s, so loading leaves them as they
    // are. The second has no hotkey, and the file leaves that key out.
    config.save_lengths = {{15, "Alt+F7"}, {60, ""}};
    config.mark_hotkey = "Alt+F8";
    config.fresh_replay_after_save = true;
    ASSERT_TRUE(save_config(config, path));
    const std::string text = read_file(path);
    // The order matters in TOML: a plain key after a [[table]] header belongs to that table. So
    // audio_sources = [] has to stand before the first [[save_lengths]], or it would be read as
    // part of a save length.
    EXPECT_THAT(text, HasSubstr("audio_sources = []\n\n[[save_lengths]]\nseconds = 15\n"
                                "hotkey = \"Alt+F7\"\n\n[[save_lengths]]\nseconds = 60\n"));
    EXPECT_EQ(load_config(path), config);
}

TEST_F(ConfigFileTest, FileKeepsTheFixedKeyOrder) {
    const auto path = dir_ / "config.toml";
    ASSERT_TRUE(save_config(Config{}, path));
    // Empty save lengths leave no trace in the file, as their absence already means none. Plain
    // keys come before the source tables, and a volume of 1 is written as 1.0 so that it remains a
    // float.
    EXPECT_EQ(read_file(path), std::string(kConfigHeader) + R"(
clip_seconds = 90
fps = 60
codec = "h264"
bitrate_kbps = 20000
monitor = 0
output_height = 0
hotkey = "Alt+F10"
output_dir = ""
separate_audio_tracks = false
play_sound_on_save = true
audio_bitrate_kbps = 192
mark_hotkey = ""
clip_naming = "date"
clips_folder_max_gb = 0
clips_max_age_days = 0
fresh_replay_after_save = false
replay_storage = "memory"

[[audio_sources]]
id = "default:output"
name = "Desktop Audio"
volume = 1.0
in_mix = true

[[audio_sources]]
id = "default:input"
name = "Microphone"
volume = 1.0
in_mix = true
)");
    // Only the finished file is ever visible: no temporary files remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(ConfigFileTest, SaveReportsAFolderThatCannotBeCreated) {
    // A regular file in place of a parent folder makes creation fail. save_config returns the
    // system's error to the caller and has to leave the reaction to it.
    write_file(dir_ / "file", "x");
    const Status status = save_config(Config{}, dir_ / "file" / "sub" / "config.toml");
    ASSERT_FALSE(status);
    EXPECT_THAT(status.message(), HasSubstr("(os error "));
}

TEST(ClipsDir, UsesTheTrimmedOutputDirOrTheDefault) {
    Config config;
    // A folder name made of blanks counts as not set, the same as an empty one.
    config.output_dir = "   ";
    EXPECT_EQ(clips_dir(config), default_clips_dir());
    EXPECT_EQ(default_clips_dir().filename(), "Glintora");
    // Trimming covers the tab and U+3000, the wide space at the end, and leaves the space inside
    // the name alone.
    config.output_dir = " \tclips \xc3\xbc\xe3\x80\x80";
    EXPECT_EQ(clips_dir(config), path_from_utf8("clips \xc3\xbc"));
}

TEST(ConfigJson, HasEveryKeyInByteOrderAndReadsBack) {
    Config config;
    // 0.25 is exact in binary, so it prints the same from a float as from a double. A value like
    // 0.3f would print with a long tail of digits.
    config.audio_sources[1].volume = 0.25f;
    config.audio_sources[1].in_mix = false;
    const nlohmann::json json = config_to_json(config);
    // nlohmann::json keeps object keys sorted, so this order differs from the file's. Empty
    // save_lengths are present here as [], unlike in the TOML file.
    EXPECT_EQ(json.dump(),
              R"({"audio_bitrate_kbps":192,"audio_sources":[{"id":"default:output","in_mix":true,)"
              R"("name":"Desktop Audio","volume":1.0},{"id":"default:input","in_mix":false,)"
              R"("name":"Microphone","volume":0.25}],"bitrate_kbps":20000,"clip_naming":"date",)"
              R"("clip_seconds":90,)"
              R"("clips_folder_max_gb":0,"clips_max_age_days":0,"codec":"h264","fps":60,)"
              R"("fresh_replay_after_save":false,"hotkey":"Alt+F10","mark_hotkey":"",)"
              R"("monitor":0,"output_dir":"","output_height":0,)"
              R"("play_sound_on_save":true,"replay_storage":"memory","save_lengths":[],)"
              R"("separate_audio_tracks":false})");
    auto back = config_from_json(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);

    // JSON has no NaN, so the volume turns into null. Reading null back as a volume is an error,
    // as the next test shows, so such a Config does not make the round trip.
    config.audio_sources[0].volume = std::nanf("");
    EXPECT_TRUE(config_to_json(config)["audio_sources"][0]["volume"].is_null());
}

TEST(ConfigJson, MissingKeysTakeDefaultsAndBadValuesAreRefused) {
    auto empty = config_from_json(nlohmann::json::object());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, Config{});

    // A missing key takes its default, but a key that is present must have the right type: null is
    // refused rather than treated as missing. Required members are still required, such as a
    // source's name or a save length's seconds, and the outermost value must be an object.
    const char* bad[] = {
        R"([])",
        R"({"fps": "60"})",
        R"({"fps": -1})",
        R"({"codec": "vp9"})",
        R"({"audio_sources": [{"id": "x"}]})",
        R"({"audio_sources": [{"id": "x", "name": "y", "volume": null}]})",
        R"({"audio_sources": [{"id": "x", "name": "y", "in_mix": null}]})",
        R"({"separate_audio_tracks": 0})",
        R"({"save_lengths": [{"hotkey": "Alt+F7"}]})",
        R"({"save_lengths": [{"seconds": "30"}]})",
        R"({"save_lengths": {"seconds": 30}})",
        R"({"clips_folder_max_gb": -5})",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(config_from_json(nlohmann::json::parse(text))) << text;
    }
}

}  // namespace
}  // namespace glintora
