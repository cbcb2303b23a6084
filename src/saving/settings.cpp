/*
 * Moves settings between a TOML file, JSON and the Config record. Reading runs in a fixed order: a
 * size-limited read, a UTF-8 check, the rewrite to ASCII, the TOML parser, conversion to JSON, the
 * mapping to Config and last the clamping of ranges. Writing builds the TOML text by hand from a
 * Config, with the same key names the mapping looks up. A value of the wrong type stops the load
 * with a message and the defaults are used, while a number outside its working range is quietly
 * moved into it. A new setting has to be added to the JSON mapping in both directions and to the
 * text writer.
 */
#include "saving/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include <toml++/toml.h>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/os.h"
#include "base/unicode_text.h"

namespace glintora {
namespace {

using nlohmann::json;

// The codec message in config_from_json spells these names out again, so the two change together.
constexpr std::string_view kCodecs[] = {"h264", "hevc", "av1"};

// A settings file of a few dozen sources is a few kilobytes; anything near
// this bound is not one, and an endless file must not be read whole.
constexpr std::uint64_t kMaxConfigFileBytes = 1 << 20;

// ---- TOML document to the JSON shape, so one mapping serves both --------

json to_json_value(const toml::node& node) {
    // Tables and arrays recurse, so nested settings such as the entries of audio_sources arrive as
    // JSON objects inside a JSON array. TOML integers are signed and become signed JSON integers,
    // which read_unsigned has to allow for.
    switch (node.type()) {
        case toml::node_type::table: {
            json object = json::object();
            for (const auto& [key, value] : *node.as_table()) {
                object[std::string(key.str())] = to_json_value(value);
            }
            return object;
        }
        case toml::node_type::array: {
            json array = json::array();
            for (const auto& element : *node.as_array()) {
                array.push_back(to_json_value(element));
            }
            return array;
        }
        case toml::node_type::string:
            return node.as_string()->get();
        case toml::node_type::integer:
            return node.as_integer()->get();
        case toml::node_type::floating_point:
            return node.as_floating_point()->get();
        case toml::node_type::boolean:
            return node.as_boolean()->get();
        default:
            // Dates and times: a value no settings key accepts.
            return json::binary({});
    }
}

// ---- a guard in front of the TOML parser -----------------------------------

// The TOML parser in use (toml++ 3.3) reaches __builtin_unreachable() when it
// asks whether certain non-ASCII characters (for example U+00FC) are white
// space, which it does in several places, including error paths. So it is
// only ever given ASCII: non-ASCII characters in strings become \u escapes
// (literal strings holding any turn into basic strings), in comments they
// become '?', and anywhere else, where TOML does not allow them, the text is
// refused here. The meaning of valid TOML is unchanged.
class AsciiToml {
  public:
    // Keeps a view, not a copy: the text must outlive the object.
    explicit AsciiToml(std::string_view text) : text_(text) {}

    // Walks the text once, with i_ at the next unread byte. Each string is consumed whole by
    // string(), so a '#' inside quotes does not start a comment and a quote inside a comment does
    // not start a string. The output is moved out at the end, so one object serves one conversion.
    Result<std::string> convert() {
        // The three bytes are the UTF-8 byte order mark; starting after them keeps it out of the
        // output, where it would count as non-ASCII text outside a string.
        if (text_.starts_with("\xEF\xBB\xBF")) {
            i_ = 3;
        }
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '\n') {
                new_line(i_ + 1);
                out_ += c;
                ++i_;
            } else if (c == '#') {
                // Stops before the line break, so that the main loop copies and counts it. A
                // character of two bytes becomes two '?', one for each byte.
                for (; i_ < text_.size() && text_[i_] != '\n'; ++i_) {
                    out_ += ascii(i_) ? text_[i_] : '?';
                }
            } else if (c == '"' || c == '\'') {
                if (auto error = string(c)) {
                    return Error{*error};
                }
            } else if (!ascii(i_)) {
                return Error{where(i_, "a non-ASCII character outside a string or comment")};
            } else {
                out_ += c;
                ++i_;
            }
        }
        return std::move(out_);
    }

  private:
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    bool ascii(std::size_t at) const { return static_cast<unsigned char>(text_[at]) < 0x80; }

    // The number of equal quotes in a row from `at`, 0 when there is none or the text has ended.
    // Three or more open or close a multi-line string.
    std::size_t quote_run(std::size_t at, char quote) const {
        std::size_t n = 0;
        while (at + n < text_.size() && text_[at + n] == quote) {
            ++n;
        }
        return n;
    }

    // `start` is the index of the new line's first byte, from which where() counts columns.
    void new_line(std::size_t start) {
        ++line_;
        line_start_ = start;
    }

    // Columns count bytes from 1: index 12 on a line that starts at index 10 is column 3.
    std::string where(std::size_t at, const char* what) const {
        return std::string(what) + " (line " + std::to_string(line_) + ", column " +
               std::to_string(at - line_start_ + 1) + ")";
    }

    // One code point starting at i_ as \uXXXX or \UXXXXXXXX; advances i_.
    void escape_code_point() {
        // The lead byte tells how many bytes the character takes: 0xC3 means 2, 0xE2 means 3, 0xF0
        // means 4. parse_config_text has checked the text as UTF-8 before, so the lead byte can be
        // relied on here.
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(text_[i_]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        // Keeps the step within the text, so i_ cannot pass its end.
        length = std::min(length, text_.size() - i_);
        const std::u32string decoded = decode_utf8(text_.substr(i_, length));
        const char32_t value = decoded.empty() ? 0xFFFD : decoded.front();
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, value > 0xFFFF ? "\\U%08X" : "\\u%04X",
                      static_cast<unsigned>(value));
        out_ += buffer;
        i_ += length;
    }

    // Copies one whole string with its delimiters, starting with i_ on the opening quote and
    // ending just past the closing one. Returns nothing on success and the error text otherwise.
    std::optional<std::string> string(char quote) {
        const std::size_t start = i_;
        // An empty string "" is a run of two, so it opens as a single-line string and closes at
        // once.
        const bool multi_line = quote_run(i_, quote) >= 3;
        const std::size_t open = multi_line ? 3 : 1;
        const bool basic = quote == '"';
        // A literal string holding non-ASCII text is rewritten as a basic one.
        bool rewrite = false;
        // The opening delimiter is written before the content, so the choice has to be made by
        // looking ahead. The scan ends at this string's closing quote, so that text after it does
        // not cause a rewrite.
        if (!basic) {
            for (std::size_t k = i_ + open; k < text_.size(); ++k) {
                if (text_[k] == quote && (!multi_line || quote_run(k, quote) >= 3)) {
                    break;
                }
                if (!ascii(k)) {
                    rewrite = true;
                    break;
                }
            }
        }
        // The delimiter keeps its length and changes its kind: ' becomes " and ''' becomes \"\"\"
        // without the backslashes.
        const std::string delimiter(open, rewrite ? '"' : quote);
        out_ += delimiter;
        i_ += open;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == quote && (!multi_line || quote_run(i_, quote) >= 3)) {
                // Up to two more quotes before the closing three belong to
                // the content of a multi-line string.
                const std::size_t run = multi_line ? quote_run(i_, quote) : 1;
                // A closing run of five quotes in a multi-line string holds two of content: k
                // takes 0 and 1, and the last three are the delimiter. In a rewritten string these
                // are single quotes, which need no escape between double ones.
                for (std::size_t k = 0; k + open < run; ++k) {
                    out_ += rewrite ? "'" : std::string(1, quote);
                }
                out_ += delimiter;
                i_ += run;
                return std::nullopt;
            }
            if (c == '\n') {
                // A single-line string cannot span lines, so it ends here as unterminated.
                if (!multi_line) {
                    break;
                }
                new_line(i_ + 1);
                out_ += c;
                ++i_;
            } else if (!ascii(i_)) {
                // Reached in basic and rewritten strings alone: a literal string in which the
                // look-ahead found non-ASCII text is being rewritten by now.
                escape_code_point();
            } else if (rewrite && (c == '\\' || c == '"')) {
                out_ += '\\';
                out_ += c;
                ++i_;
            } else if (basic && c == '\\') {
                // The backslash and the character after it are copied as a pair, so \" does not
                // look like the end of the string.
                out_ += c;
                ++i_;
                if (i_ < text_.size() && !ascii(i_)) {
                    return where(i_, "invalid escape sequence");
                }
                // A line break after the backslash is left to the next round, which counts the
                // line in a multi-line string and refuses it in a single-line one.
                if (i_ < text_.size() && text_[i_] != '\n') {
                    out_ += text_[i_++];  // an escaped character never ends the string
                }
            } else {
                out_ += c;
                ++i_;
            }
        }
        return where(start, "unterminated string");
    }

    std::string_view text_;
    std::string out_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    // Index in text_ of the current line's first byte.
    std::size_t line_start_ = 0;
};

// ---- JSON shape to the record --------------------------------------------

std::string found(const json& value) {
    // Describes a value for the end of an "expected ..., found ..." message. Numbers are shown
    // themselves, because a number is often refused for its size rather than its type.
    switch (value.type()) {
        case json::value_t::string:
            return "a string";
        case json::value_t::boolean:
            return "a boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return value.dump();
        case json::value_t::array:
            return "an array";
        case json::value_t::object:
            return "a table";
        case json::value_t::null:
            return "null";
        // The binary value that to_json_value makes from a TOML date or time ends up here.
        default:
            return "a date or time";
    }
}

// Reads fields of one table into a record and remembers the first error. A missing key leaves the
// field at its default, and so does a refused value, so a caller can read a whole row of fields
// and check error() once at the end.
class FieldReader {
  public:
    // The context goes in front of the key in messages: "audio_sources[1]." and "volume" give
    // "audio_sources[1].volume: ...".
    explicit FieldReader(std::string context) : context_(std::move(context)) {}

    const std::optional<std::string>& error() const { return error_; }

    // Later errors are dropped, so the message names the first problem in reading order.
    void fail(const std::string& key, const std::string& message) {
        if (!error_) {
            error_ = context_ + key + ": " + message;
        }
    }

    // Accepts whole numbers that fit the field's type and refuses the rest: for a 32-bit field
    // 4294967295 passes, while 4294967296, -1 and 30.0 fail. The range a setting can sensibly have
    // is left to normalise.
    template <class Unsigned>
    void read_unsigned(const json& object, const char* key, Unsigned& field) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return;
        }
        constexpr auto kMax = std::numeric_limits<Unsigned>::max();
        const std::string expected =
            "expected an integer from 0 to " + std::to_string(kMax) + ", found ";
        // The JSON library also calls an unsigned number an integer, so this test comes first; a
        // value above the signed range would otherwise be read as signed. Numbers from TOML take
        // the second branch.
        if (it->is_number_unsigned()) {
            const auto value = it->template get<std::uint64_t>();
            if (value <= kMax) {
                field = static_cast<Unsigned>(value);
                return;
            }
        } else if (it->is_number_integer() && it->template get<std::int64_t>() >= 0) {
            const auto value = static_cast<std::uint64_t>(it->template get<std::int64_t>());
            if (value <= kMax) {
                field = static_cast<Unsigned>(value);
                return;
            }
        }
        fail(key, expected + found(*it));
    }

    void read_string(const json& object, const char* key, std::string& field) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return;
        }
        if (!it->is_string()) {
            fail(key, "expected a string, found " + found(*it));
            return;
        }
        field = it->get<std::string>();
    }

    void read_bool(const json& object, const char* key, bool& field) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return;
        }
        if (!it->is_boolean()) {
            fail(key, "expected true or false, found " + found(*it));
            return;
        }
        field = it->get<bool>();
    }

    void read_float(const json& object, const char* key, float& field) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return;
        }
        // Integers count as numbers too, so "volume = 1" is accepted like 1.0.
        if (!it->is_number()) {
            fail(key, "expected a number, found " + found(*it));
            return;
        }
        // Beyond the float range becomes infinite (then clamped), never UB.
        const double value = it->get<double>();
        // NaN fails both comparisons and is stored as NaN, which normalise turns into 0.
        constexpr double kMax = std::numeric_limits<float>::max();
        field = value > kMax    ? std::numeric_limits<float>::infinity()
                : value < -kMax ? -std::numeric_limits<float>::infinity()
                                : static_cast<float>(value);
    }

    // Checks presence and not type; the read that follows reports a wrong type.
    bool require(const json& object, const char* key) {
        if (object.find(key) == object.end()) {
            fail(key, "missing (required)");
            return false;
        }
        return true;
    }

  private:
    std::string context_;
    std::optional<std::string> error_;
};

// All or nothing: the first bad entry ends the reading with an error that holds its index, counted
// from 0. An empty array is valid and gives an empty list.
Result<std::vector<AudioSource>> sources_from_json(const json& value) {
    if (!value.is_array()) {
        return Error{"audio_sources: expected an array of tables, found " + found(value)};
    }
    std::vector<AudioSource> sources;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        const std::string context = "audio_sources[" + std::to_string(i) + "].";
        if (!entry.is_object()) {
            return Error{"audio_sources[" + std::to_string(i) + "]: expected a table, found " +
                         found(entry)};
        }
        FieldReader reader(context);
        AudioSource source;
        // The volume and in_mix may be left out and then keep AudioSource's defaults. Without an
        // id the name is not looked at, since the first error is the one reported.
        if (reader.require(entry, "id") && reader.require(entry, "name")) {
            reader.read_string(entry, "id", source.id);
            reader.read_string(entry, "name", source.name);
            reader.read_float(entry, "volume", source.volume);
            reader.read_bool(entry, "in_mix", source.in_mix);
        }
        if (reader.error()) {
            return Error{*reader.error()};
        }
        sources.push_back(std::move(source));
    }
    return sources;
}

Result<std::vector<SaveLength>> save_lengths_from_json(const json& value) {
    if (!value.is_array()) {
        return Error{"save_lengths: expected an array of tables, found " + found(value)};
    }
    std::vector<SaveLength> lengths;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        if (!entry.is_object()) {
            return Error{"save_lengths[" + std::to_string(i) + "]: expected a table, found " +
                         found(entry)};
        }
        FieldReader reader("save_lengths[" + std::to_string(i) + "].");
        SaveLength length;
        // The length is required, the hotkey optional.
        if (reader.require(entry, "seconds")) {
            reader.read_unsigned(entry, "seconds", length.seconds);
            reader.read_string(entry, "hotkey", length.hotkey);
        }
        if (reader.error()) {
            return Error{*reader.error()};
        }
        lengths.push_back(std::move(length));
    }
    return lengths;
}

// ---- writing ---------------------------------------------------------------

std::string toml_string(std::string_view text) {
    // Writes a basic string with every character escaped that TOML does not allow there as it is,
    // so that a Windows path or a name with quotes reads back unchanged.
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The file must be valid UTF-8 to read back.
    const std::string valid =
        is_valid_utf8(text) ? std::string(text) : encode_utf8(decode_utf8(text));
    std::string out = "\"";
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// Writes the shortest digits that read back as the same float. TOML has its own words for NaN and
// infinity.
std::string toml_float(float value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // A whole number comes out without a point, and TOML would read it as an integer: 1 becomes
    // "1.0".
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

std::string toml_bool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::vector<AudioSource> default_audio_sources() {
    return {{"default:output", "Desktop Audio", 1.0f, true},
            {"default:input", "Microphone", 1.0f, true}};
}

std::filesystem::path settings_dir() {
    return settings_folder();
}

std::filesystem::path config_path() {
    return settings_dir() / "config.toml";
}

// Tries the videos folder, then the home folder, then the settings folder; an empty answer for the
// videos folder counts as none.
std::filesystem::path default_clips_dir() {
    if (auto videos = known_videos_folder(); videos && !videos->empty()) {
        return *videos / "Glintora";
    }
    if (auto home = os::home_folder()) {
        return *home / "Videos" / "Glintora";
    }
    // Never a relative path, which would follow the current folder.
    return settings_folder() / "Clips";
}

// A folder of nothing but white space counts as not chosen.
std::filesystem::path clips_dir(const Config& config) {
    const std::string chosen = trim_whitespace(config.output_dir);
    if (!chosen.empty()) {
        return path_from_utf8(chosen);
    }
    return default_clips_dir();
}

// normalise has the same disk limit as a number of its own, so a change belongs in both places.
std::uint32_t max_replay_seconds(const Config& config) {
    return config.replay_storage == "disk" ? 3600 : kMaxReplaySeconds;
}

// Returns the reason for refusing the folder, or nothing when it is acceptable. Whole path parts
// are compared, so ".glintora" is refused at any depth while ".glintora2" is accepted.
std::optional<std::string> clips_folder_refusal(std::string_view output_dir) {
    const std::filesystem::path folder = path_from_utf8(trim_whitespace(std::string(output_dir)));
    for (const auto& part : folder) {
        if (part == path_from_utf8(".glintora")) {
            return std::string(
                "The clips folder cannot be the hidden .glintora folder, which holds the clips' "
                "own files: choose another folder.");
        }
    }
    return std::nullopt;
}

// Brings a parsed record into its working ranges without reporting an error. The order matters in
// one place: clip_seconds is clamped first, because the save lengths are then limited by it.
Config normalise(Config config) {
    // A disk replay may be an hour long.
    config.clip_seconds = std::clamp<std::uint32_t>(config.clip_seconds, 5,
                                                    config.replay_storage == "disk" ? 3600 : 1200);
    config.fps = std::clamp<std::uint32_t>(config.fps, 10, 240);
    config.bitrate_kbps = std::clamp<std::uint32_t>(config.bitrate_kbps, 1000, 150000);
    const std::uint32_t audio = config.audio_bitrate_kbps;
    // Rounds up to the next listed bitrate, with 192 as the ceiling: 100 becomes 128 and 320
    // becomes 192.
    config.audio_bitrate_kbps = audio <= 96 ? 96 : audio <= 128 ? 128 : audio <= 160 ? 160 : 192;
    if (config.output_height != 0) {
        // Clearing the lowest bit makes the height even, 1081 to 1080. Both limits are even, so
        // the result stays within them; 0 is kept as it is.
        config.output_height = std::clamp<std::uint32_t>(config.output_height, 144, 4320) & ~1u;
    }
    if (config.audio_sources.size() > kMaxAudioSources) {
        config.audio_sources.resize(kMaxAudioSources);
    }
    // An unknown naming falls back to the date, unlike an unknown codec or storage, which
    // config_from_json refuses.
    if (config.clip_naming != kNamingApp) {
        config.clip_naming = std::string(kNamingDate);
    }
    config.clips_folder_max_gb = std::min(config.clips_folder_max_gb, kMaxClipsFolderGb);
    config.clips_max_age_days = std::min(config.clips_max_age_days, kMaxClipAgeDays);
    if (config.save_lengths.size() > kMaxSaveLengths) {
        config.save_lengths.resize(kMaxSaveLengths);
    }
    // A length is at most what the recorder keeps.
    const std::uint32_t replay = std::min(config.clip_seconds, max_replay_seconds(config));
    for (SaveLength& length : config.save_lengths) {
        // With a replay of 30 s, a length of 60 becomes 30. std::clamp needs its lower limit to be
        // no greater than the upper one, and the replay can be as short as 5 s.
        length.seconds = std::clamp(length.seconds, kShortestSaveSeconds, replay);
    }
    for (AudioSource& source : config.audio_sources) {
        // Written so that NaN lands on 0 rather than passing through.
        if (!(source.volume >= 0.0f)) {
            source.volume = 0.0f;
        } else if (source.volume > 4.0f) {
            // An infinite volume from read_float ends here as well.
            source.volume = 4.0f;
        }
    }
    return config;
}

// The keys match those config_from_json reads.
nlohmann::json config_to_json(const Config& config) {
    json lengths = json::array();
    for (const SaveLength& length : config.save_lengths) {
        lengths.push_back({{"seconds", length.seconds}, {"hotkey", length.hotkey}});
    }
    json sources = json::array();
    for (const AudioSource& source : config.audio_sources) {
        // JSON has no NaN or infinity, so a volume that is not finite is written as null.
        const double volume = source.volume;
        sources.push_back({{"id", source.id},
                           {"name", source.name},
                           {"volume", std::isfinite(volume) ? json(volume) : json(nullptr)},
                           {"in_mix", source.in_mix}});
    }
    return {
        {"clip_seconds", config.clip_seconds},
        {"fps", config.fps},
        {"codec", config.codec},
        {"bitrate_kbps", config.bitrate_kbps},
        {"monitor", config.monitor},
        {"output_height", config.output_height},
        {"hotkey", config.hotkey},
        {"output_dir", config.output_dir},
        {"separate_audio_tracks", config.separate_audio_tracks},
        {"play_sound_on_save", config.play_sound_on_save},
        {"audio_bitrate_kbps", config.audio_bitrate_kbps},
        {"mark_hotkey", config.mark_hotkey},
        {"clip_naming", config.clip_naming},
        {"clips_folder_max_gb", config.clips_folder_max_gb},
        {"clips_max_age_days", config.clips_max_age_days},
        {"fresh_replay_after_save", config.fresh_replay_after_save},
        {"replay_storage", config.replay_storage},
        {"audio_sources", std::move(sources)},
        {"save_lengths", std::move(lengths)},
    };
}

// Starts from a default Config and overwrites what the table holds, so missing keys keep their
// defaults and unknown keys are ignored. Types and the names of codec and storage are checked
// here; ranges are not, so a caller that needs them kept runs normalise on the result.
Result<Config> config_from_json(const nlohmann::json& value) {
    if (!value.is_object()) {
        return Error{"expected a table of settings, found " + found(value)};
    }
    Config config;
    FieldReader reader("");
    reader.read_unsigned(value, "clip_seconds", config.clip_seconds);
    reader.read_unsigned(value, "fps", config.fps);
    reader.read_string(value, "codec", config.codec);
    reader.read_unsigned(value, "bitrate_kbps", config.bitrate_kbps);
    reader.read_unsigned(value, "monitor", config.monitor);
    reader.read_unsigned(value, "output_height", config.output_height);
    reader.read_string(value, "hotkey", config.hotkey);
    reader.read_string(value, "output_dir", config.output_dir);
    reader.read_bool(value, "separate_audio_tracks", config.separate_audio_tracks);
    reader.read_bool(value, "play_sound_on_save", config.play_sound_on_save);
    reader.read_unsigned(value, "audio_bitrate_kbps", config.audio_bitrate_kbps);
    reader.read_string(value, "mark_hotkey", config.mark_hotkey);
    reader.read_string(value, "clip_naming", config.clip_naming);
    reader.read_unsigned(value, "clips_folder_max_gb", config.clips_folder_max_gb);
    reader.read_unsigned(value, "clips_max_age_days", config.clips_max_age_days);
    reader.read_bool(value, "fresh_replay_after_save", config.fresh_replay_after_save);
    reader.read_string(value, "replay_storage", config.replay_storage);
    if (reader.error()) {
        return Error{*reader.error()};
    }
    if (config.replay_storage != "memory" && config.replay_storage != "disk") {
        return Error{"replay_storage: unknown place \"" + config.replay_storage +
                     "\", expected \"memory\" or \"disk\""};
    }
    if (std::find(std::begin(kCodecs), std::end(kCodecs), config.codec) == std::end(kCodecs)) {
        return Error{"codec: unknown codec \"" + config.codec +
                     "\", expected \"h264\", \"hevc\" or \"av1\""};
    }
    // A missing key keeps the list Config starts with, while an empty array replaces it with no
    // sources at all.
    if (const auto it = value.find("audio_sources"); it != value.end()) {
        auto sources = sources_from_json(*it);
        if (!sources) {
            return sources.error();
        }
        config.audio_sources = std::move(sources.value());
    }
    if (const auto it = value.find("save_lengths"); it != value.end()) {
        auto lengths = save_lengths_from_json(*it);
        if (!lengths) {
            return lengths.error();
        }
        config.save_lengths = std::move(lengths.value());
    }
    return config;
}

Result<Config> parse_config_text(std::string_view text) {
    // Has to come before AsciiToml, which takes character lengths from the lead bytes.
    if (!is_valid_utf8(text)) {
        return Error{"the file is not valid UTF-8 text"};
    }
    auto ascii_text = AsciiToml(text).convert();
    if (!ascii_text) {
        return ascii_text.error();
    }
    toml::parse_result parsed = toml::parse(*ascii_text);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        // The line number fits the user's file, because the conversion keeps every line break. A
        // column after an escaped character counts the escape's length.
        return Error{std::string(error.description()) + " (line " +
                     std::to_string(error.source().begin.line) + ", column " +
                     std::to_string(error.source().begin.column) + ")"};
    }
    auto config = config_from_json(to_json_value(parsed.table()));
    if (!config) {
        return config.error();
    }
    return normalise(std::move(config.value()));
}

// Gives a usable Config in every case. A missing file sets the flag and has no message; a file
// that cannot be read or parsed gives the defaults with a message and leaves the flag false, which
// keeps load_config from writing over it.
ConfigLoad read_config_file(const std::filesystem::path& path) {
    bool missing = false;
    auto text = read_whole_file(path, &missing, kMaxConfigFileBytes);
    if (!text) {
        if (missing) {
            return {Config{}, std::nullopt, true};
        }
        return {Config{}, "config read error, using defaults: " + text.message(), false};
    }
    auto config = parse_config_text(*text);
    if (!config) {
        return {Config{}, "config parse error, using defaults: " + config.message(), false};
    }
    return {std::move(config.value()), std::nullopt, false};
}

Config load_config(const std::filesystem::path& path) {
    ConfigLoad load = read_config_file(path);
    if (load.missing) {
        // Only a missing file is recreated: one that exists but cannot be
        // read or parsed holds the user's settings and is left alone.
        (void)save_config(load.config, path);
    }
    if (load.log_message) {
        log_line(*load.log_message);
    }
    // A member of a local is not moved implicitly on return, so the move is spelled out to avoid a
    // copy.
    return std::move(load.config);
}

Result<std::string> config_file_text(const Config& config) {
    // TOML integers are signed 64-bit, so a larger monitor number could not be read back.
    if (config.monitor > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error{"monitor: " + std::to_string(config.monitor) +
                     " is too large for a settings file integer"};
    }
    std::string text(kConfigHeader);
    text += "\n";
    // The plain keys have to come before the first [[...]] header, since TOML counts a key after a
    // header as part of that table.
    text += "clip_seconds = " + std::to_string(config.clip_seconds) + "\n";
    text += "fps = " + std::to_string(config.fps) + "\n";
    text += "codec = " + toml_string(config.codec) + "\n";
    text += "bitrate_kbps = " + std::to_string(config.bitrate_kbps) + "\n";
    text += "monitor = " + std::to_string(config.monitor) + "\n";
    text += "output_height = " + std::to_string(config.output_height) + "\n";
    text += "hotkey = " + toml_string(config.hotkey) + "\n";
    text += "output_dir = " + toml_string(config.output_dir) + "\n";
    text += "separate_audio_tracks = " + toml_bool(config.separate_audio_tracks) + "\n";
    text += "play_sound_on_save = " + toml_bool(config.play_sound_on_save) + "\n";
    text += "audio_bitrate_kbps = " + std::to_string(config.audio_bitrate_kbps) + "\n";
    text += "mark_hotkey = " + toml_string(config.mark_hotkey) + "\n";
    text += "clip_naming = " + toml_string(config.clip_naming) + "\n";
    text += "clips_folder_max_gb = " + std::to_string(config.clips_folder_max_gb) + "\n";
    text += "clips_max_age_days = " + std::to_string(config.clips_max_age_days) + "\n";
    text += "fresh_replay_after_save = " + toml_bool(config.fresh_replay_after_save) + "\n";
    text += "replay_storage = " + toml_string(config.replay_storage) + "\n";
    // Written out because a missing key would bring back the list Config starts with when the file
    // is read again.
    if (config.audio_sources.empty()) {
        text += "audio_sources = []\n";
    }
    for (const AudioSource& source : config.audio_sources) {
        // Each header opens one more element of the array, so the order of the sources, and with
        // it their order after loading, is kept.
        text += "\n[[audio_sources]]\n";
        text += "id = " + toml_string(source.id) + "\n";
        text += "name = " + toml_string(source.name) + "\n";
        text += "volume = " + toml_float(source.volume) + "\n";
        text += "in_mix = " + toml_bool(source.in_mix) + "\n";
    }
    for (const SaveLength& length : config.save_lengths) {
        text += "\n[[save_lengths]]\n";
        text += "seconds = " + std::to_string(length.seconds) + "\n";
        text += "hotkey = " + toml_string(length.hotkey) + "\n";
    }
    return text;
}

Status save_config(const Config& config, const std::filesystem::path& path) {
    // The text is built first, so a Config that cannot be written fails before any folder is
    // created or file touched.
    auto text = config_file_text(config);
    if (!text) {
        return text.error();
    }
    // A bare file name has no parent, and then there is no folder to create.
    if (path.has_parent_path()) {
        if (Status created = create_folders(path.parent_path(), FileAccess::owner_only); !created) {
            return created;
        }
    }
    return write_file_atomically(path, *text, FileAccess::owner_only);
}

}  // namespace glintora
