/*
 * Stores which sources were in the mix, and when that last changed, as a small JSON file beside
 * the replay, and reads it back with strict checks. Writing goes through replay_mix_json() and an
 * atomic file write; reading goes through a size limit and parse_replay_mix_json(), which returns
 * an error instead of a partly filled mix. Two helpers answer questions about a mix without
 * touching the disk.
 */
#include "saving/replay_mix.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "base/durable_file.h"
#include "base/folder.h"
#include "base/unicode_text.h"

namespace glintora {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

Error malformed(std::string_view why) {
    return Error{"mix.json is malformed (" + std::string(why) + ")"};
}

}  // namespace

// An index past the end counts as in the mix, so an empty list means that every source is.
bool source_in_mix(const std::vector<bool>& sources_in_mix, std::size_t index) {
    return index >= sources_in_mix.size() || sources_in_mix[index];
}

// A change shortly before the clip still counts, because the sound lags behind it. For a clip
// starting at 50,000,000, a change at 45,000,000 counts and one at 40,000,000 does not, being
// exactly the limit away. Any change at or after the start counts; the clip's end is not
// considered.
bool mix_changed_in_clip(std::optional<std::int64_t> changed_at, std::int64_t first_pts) {
    constexpr std::int64_t kMixerLagHns = 10'000'000;  // its half second, and margin
    if (!changed_at) {
        return false;
    }
    // Unsigned: a time read back from disk may lie anywhere, and the
    // difference must not overflow.
    return *changed_at >= first_pts ||
           static_cast<std::uint64_t>(first_pts) - static_cast<std::uint64_t>(*changed_at) <
               static_cast<std::uint64_t>(kMixerLagHns);
}

std::string replay_mix_json(const ReplayMix& mix) {
    ordered_json document;
    document["version"] = kReplayMixVersion;
    ordered_json in_mix = ordered_json::array();
    for (const bool in : mix.sources_in_mix) {
        in_mix.push_back(in);
    }
    document["in_mix"] = std::move(in_mix);
    // The key is left out when there is no time, and the parser reads a missing key back as none.
    if (mix.changed_at) {
        document["mix_changed_at"] = *mix.changed_at;
    }
    return document.dump(2);
}

Result<ReplayMix> parse_replay_mix_json(std::string_view text) {
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, text that is not JSON parses to a discarded value, which is no object
    // either and is refused here.
    if (!document.is_object()) {
        return malformed("not a JSON object");
    }
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_unsigned()) {
        return malformed("no version number");
    }
    // Tested before the other keys, so a file with another layout is reported by its version and
    // not as malformed.
    if (version->get<std::uint64_t>() != kReplayMixVersion) {
        return Error{"mix.json has version " + std::to_string(version->get<std::uint64_t>()) +
                     ", which this version of Glintora does not read"};
    }
    ReplayMix mix;
    const auto in_mix = document.find("in_mix");
    if (in_mix == document.end() || !in_mix->is_array()) {
        return malformed("no in_mix list");
    }
    for (const json& entry : *in_mix) {
        if (!entry.is_boolean()) {
            return malformed("an in_mix entry is not true or false");
        }
        mix.sources_in_mix.push_back(entry.get<bool>());
    }
    if (const auto changed = document.find("mix_changed_at"); changed != document.end()) {
        // The library holds non-negative whole numbers as unsigned, so 9223372036854775808 would
        // pass as an integer and turn negative in the conversion. Negative times need no such
        // test.
        const bool fits =
            changed->is_number_integer() &&
            (!changed->is_number_unsigned() ||
             changed->get<std::uint64_t>() <=
                 static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        if (!fits) {
            return malformed("mix_changed_at is not a time");
        }
        mix.changed_at = changed->get<std::int64_t>();
    }
    return mix;
}

Status write_replay_mix(const std::filesystem::path& folder, const ReplayMix& mix) {
    auto opened = Folder::open(folder);
    if (!opened) {
        return opened.error();
    }
    if (Status written = opened->write_file_atomically(
            path_from_utf8(kReplayMixName), replay_mix_json(mix), FileAccess::owner_only);
        !written) {
        return written;
    }
    // Makes the new directory entry durable as well. If this fails, the error is returned although
    // the file is already in place.
    return sync_folder(folder);
}

Result<ReplayMix> read_replay_mix(const std::filesystem::path& folder, bool* missing) {
    auto opened = Folder::open(folder);
    if (!opened) {
        return opened.error();
    }
    bool absent = false;
    auto text =
        opened->read_whole_file(path_from_utf8(kReplayMixName), &absent, kMaxReplayMixBytes);
    // Set before the failure is returned, so that a caller can tell an absent file from an
    // unreadable one. When the folder itself cannot be opened, `*missing` keeps the value it came
    // with.
    if (missing != nullptr) {
        *missing = absent;
    }
    if (!text) {
        return Error{"cannot read mix.json: " + text.message()};
    }
    return parse_replay_mix_json(*text);
}

}  // namespace glintora
