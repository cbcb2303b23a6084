// The user's settings: the Config record, its TOML file config.toml in the
// settings folder, its JSON form for the page, defaults, limits, and the
// folders that follow from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace glintora {

struct AudioSource {
    std::string id;    // "default:output", "default:input" or a device id
    std::string name;  // display name; also the source's audio track name
    float volume = 1.0f;
    // Whether the source is heard in the clip's mixed track; left out, it
    // is still recorded on its own track and per-source file.
    bool in_mix = true;

    bool operator==(const AudioSource&) const = default;
};

std::vector<AudioSource> default_audio_sources();

// One more save button: "save the last {seconds} s", with its own hotkey
// ("" for none; the tray menu and the page still offer the length).
struct SaveLength {
    std::uint32_t seconds = 30;
    std::string hotkey;

    bool operator==(const SaveLength&) const = default;
};

// The longest replay the recorder keeps in memory (see max_replay_seconds).
inline constexpr std::uint32_t kMaxReplaySeconds = 300;

// Besides the main save: at most this many lengths, each at least this long.
inline constexpr std::size_t kMaxSaveLengths = 4;
inline constexpr std::uint32_t kShortestSaveSeconds = 5;

// How a saved clip is named: "Glintora {date} {time}", or after the focused
// application, "{app} {date} {time}".
inline constexpr std::string_view kNamingDate = "date";
inline constexpr std::string_view kNamingApp = "app";

// The clips folder's own limits (0: none).
inline constexpr std::uint32_t kMaxClipsFolderGb = 100'000;
inline constexpr std::uint32_t kMaxClipAgeDays = 3'650;

// Fields in the order they are written to the file.
struct Config {
    std::uint32_t clip_seconds = 90;
    std::uint32_t fps = 60;
    std::string codec = "h264";  // "h264", "hevc" or "av1"
    std::uint32_t bitrate_kbps = 20000;
    std::uint64_t monitor = 0;
    std::uint32_t output_height = 0;  // 0 keeps the monitor's height
    std::string hotkey = "Alt+F10";
    std::string output_dir;  // empty: the default clips folder
    bool separate_audio_tracks = false;
    bool play_sound_on_save = true;
    std::uint32_t audio_bitrate_kbps = 192;
    std::string mark_hotkey;                // "Mark the moment"; "" for none
    std::string clip_naming = "date";       // kNamingDate or kNamingApp
    std::uint32_t clips_folder_max_gb = 0;  // 0: no size limit
    std::uint32_t clips_max_age_days = 0;   // 0: clips are kept at any age
    bool fresh_replay_after_save = false;   // saves never overlap the last one
    // Where the replay lives: "memory" (up to 300 s) or "disk" (up to 3600 s).
    std::string replay_storage = "memory";
    std::vector<AudioSource> audio_sources = default_audio_sources();
    std::vector<SaveLength> save_lengths;  // at most kMaxSaveLengths

    bool operator==(const Config&) const = default;
};

// The longest replay the recorder keeps for `config`, whatever the length
// setting allows: 300 s in memory, 3600 s on disk.
std::uint32_t max_replay_seconds(const Config& config);

// The first comment lines of every written settings file, in the words of
// the platform it is written on.
inline constexpr std::string_view kConfigHeader =
    "# Glintora settings. Edit and save: a running Glintora applies the change.\n"
    "# Audio sources are easiest to pick on the Audio page of Glintora's window.\n"
#ifdef _WIN32
    "# id = \"default:output\" follows the Windows default speakers/headset,\n"
    "# id = \"default:input\" follows the Windows default microphone.\n"
#else
    "# id = \"default:output\" records what the default output device (speakers,\n"
    "# headset) plays, id = \"default:input\" follows the default microphone.\n"
#endif
    "# in_mix = false keeps a source out of the mixed track; it keeps its own.\n";

std::filesystem::path settings_dir();
std::filesystem::path config_path();

// `output_dir` without surrounding white space, or the default clips folder.
// Not created here.
std::filesystem::path clips_dir(const Config& config);

// The default clips folder: the user's videos folder + "Glintora", else the
// home folder + "Videos/Glintora" (the account's home when HOME is unset),
// else "Clips" in the settings folder. Always absolute.
std::filesystem::path default_clips_dir();

// The platform's known videos folder (FOLDERID_Videos on Windows, the XDG
// videos folder on Linux), when it has one. Implemented per platform.
std::optional<std::filesystem::path> known_videos_folder();

// Never fails: a missing file gives the defaults (and a new file); a file that
// cannot be read or parsed (or is longer than 1 MiB, or is not a regular
// file) gives the defaults for this run, one log line, and stays untouched so
// the user can repair it.
Config load_config(const std::filesystem::path& path);

// How load_config reads a file, with the error it would log.
struct ConfigLoad {
    Config config;
    // Set when the file exists but is unusable (the defaults are used): the
    // line load_config writes to the log.
    std::optional<std::string> log_message;
    bool missing = false;  // no file: load_config writes the defaults
};
ConfigLoad read_config_file(const std::filesystem::path& path);

// TOML text to the record (normalised), or the parse or mapping error.
Result<Config> parse_config_text(std::string_view text);

// Writes the file (header, then the keys in record order), creating the
// folder first. The file is replaced atomically, never left half-written.
Status save_config(const Config& config, const std::filesystem::path& path);

// The file's exact content for `config`.
Result<std::string> config_file_text(const Config& config);

// Each source holds a capture stream and its threads and descriptors: a
// longer list is cut here rather than exhausting them at every start.
inline constexpr std::size_t kMaxAudioSources = 32;

// Every value inside its limits (the first kMaxAudioSources sources kept).
Config normalise(Config config);

// Why `output_dir` cannot be the clips folder: it is (or lies inside) the
// hidden ".glintora" folder that holds clips' own files. Absent when fine.
std::optional<std::string> clips_folder_refusal(std::string_view output_dir);

// The JSON shape used by the page: keys as in the file, volumes as numbers
// (null when not finite).
nlohmann::json config_to_json(const Config& config);

// The record from its JSON shape: missing keys take their defaults, unknown
// keys are ignored; a value of the wrong type, an unknown codec, a source
// without "id" or "name" or a non-object fails with a description. Not
// normalised.
Result<Config> config_from_json(const nlohmann::json& json);

}  // namespace glintora
