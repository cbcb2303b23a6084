// glintora-tool config: what the program would use, read-only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "linux/media_commands.h"
#include "saving/settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::read_file;
using test::run_command;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;
using ::testing::HasSubstr;

// std::getline drops each newline and adds no empty entry after the last one, so "a\nb\n" gives
// two lines and an empty text gives none. The line counts in the tests rely on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Gives values the settings code must treat differently: the JSON line shows 3 seconds raised to 5
// and the folder exactly as written, spaces included, while the last line shows the folder
// trimmed.
TEST(ConfigCommand, PrintsTheNormalisedSettingsThenTheFolders) {
    TempDir dir;
    // The tool inherits this variable, so the settings folder it prints is Glintora under the
    // temporary directory and not the user's own.
    ScopedEnv appdata("APPDATA", dir.path().string());
    const auto file = dir / "mine.toml";
    write_file(file, "clip_seconds = 3\noutput_dir = \"  /srv/clips \"\ncodec = \"hevc\"\n");
    const auto result = run_command(test::tool_path() + " config --file " + quoted(file.string()));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto lines = lines_of(result.output);
    // A fatal check, because the indexing below would run past the end of a shorter result.
    ASSERT_EQ(lines.size(), 4u) << result.output;
    Config expected;
    expected.clip_seconds = 5;
    expected.output_dir = "  /srv/clips ";
    expected.codec = "hevc";
    EXPECT_EQ(nlohmann::json::parse(lines[0]), config_to_json(expected));
    EXPECT_EQ(lines[1], (dir / "Glintora").string());
    EXPECT_EQ(lines[2], file.string());
    EXPECT_EQ(lines[3], "/srv/clips");
}

TEST(ConfigCommand, MalformedFilePrintsTheParseErrorAndTheDefaultsAndStaysUntouched) {
    TempDir dir;
    ScopedEnv appdata("APPDATA", dir.path().string());
    // Without --file the tool looks in the settings folder, so the bad file has to lie exactly
    // where APPDATA leads.
    const auto file = dir / "Glintora" / "config.toml";
    std::filesystem::create_directories(file.parent_path());
    write_file(file, "codec = \"H264\"\n");
    const auto result = run_command(test::tool_path() + " config");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto lines = lines_of(result.output);
    ASSERT_EQ(lines.size(), 5u) << result.output;
    EXPECT_THAT(lines[0], HasSubstr("config parse error, using defaults: codec"));
    EXPECT_EQ(nlohmann::json::parse(lines[1]), config_to_json(Config{}));
    EXPECT_EQ(lines[3], file.string());
    EXPECT_EQ(read_file(file), "codec = \"H264\"\n");
}

TEST(ConfigCommand, MissingFileGivesDefaultsWithoutCreatingIt) {
    TempDir dir;
    const auto file = dir / "none.toml";
    const auto result = run_command(test::tool_path() + " config --file " + quoted(file.string()));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_EQ(nlohmann::json::parse(lines_of(result.output)[0]), config_to_json(Config{}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NE(run_command(test::tool_path() + " config --bogus").exit_code, 0);
}

}  // namespace
}  // namespace glintora
