/*
 * Writes, reads and locates the folder of separate audio files kept beside a clip, with a JSON
 * index describing them. Writing opens the folder, removes the old index, streams the chosen
 * frames of each source into an ADTS file while collecting index entries, and puts the new index
 * in place last. Reading opens the same folder without creating it and accepts the index only if
 * every entry passes its checks. The JSON writer and parser have to agree on keys and defaults, as
 * do the two functions that build the folder's path.
 */
#include "saving/sidecar.h"

#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/durable_file.h"
#include "base/folder.h"
#include "base/unicode_text.h"
#include "media/adts.h"
#include "media/byte_sink.h"
#include "saving/filename.h"

namespace glintora {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A file name that stays inside the sidecar folder.
bool is_safe_file_name(std::string_view file) {
    // The colon covers Windows drive prefixes and stream names. Two dots are refused anywhere, so
    // "a..b" fails as well as "..".
    return file.find_first_of("/:\\") == std::string_view::npos &&
           file.find("..") == std::string_view::npos;
}

// The JSON parser stores non-negative integers as unsigned, so the range check comes before the
// cast: 9223372036854775808 would otherwise turn negative. Floating-point numbers such as 1.0 give
// nothing.
std::optional<std::int64_t> signed_integer(const json& value) {
    if (value.is_number_unsigned()) {
        const auto unsigned_value = value.get<std::uint64_t>();
        if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(unsigned_value);
    }
    // Also true for unsigned values, so this test has to stay after the unsigned branch.
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

}  // namespace

// Only computes the path: "videos/a.mp4" gives "videos/.glintora/a". Clips in one folder that
// differ only in extension share it. open_sidecar_dir builds the same path step by step, so change
// both together.
std::filesystem::path sidecar_dir(const std::filesystem::path& clip) {
    return clip.parent_path() / path_from_utf8(kSidecarRootName) / path_from_utf8(file_stem(clip));
}

std::string sidecar_json(const Sidecar& sidecar) {
    // An explicit array, so that no sources gives [] and not null, which the parser would refuse.
    ordered_json sources = ordered_json::array();
    for (const auto& source : sidecar.sources) {
        ordered_json entry;
        entry["name"] = source.name;
        entry["file"] = source.file;
        entry["offset_hns"] = source.offset_hns;
        entry["in_mix"] = source.in_mix;
        sources.push_back(std::move(entry));
    }
    ordered_json document;
    document["version"] = sidecar.version;
    document["sources"] = std::move(sources);
    if (sidecar.mix_changed) {
        document["mix_changed"] = true;
    }
    // Invalid UTF-8 in a name is replaced rather than refused.
    return document.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<Sidecar> parse_sidecar_json(std::string_view text) {
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return std::nullopt;  // also a parse error (discarded value)
    }
    const auto version = document.find("version");
    const auto sources = document.find("sources");
    // A negative version is refused here because the unsigned read below would wrap it to a huge
    // number. Any other integer is accepted, whatever its value.
    if (version == document.end() || !version->is_number_integer() ||
        (!version->is_number_unsigned() && version->get<std::int64_t>() < 0) ||
        sources == document.end() || !sources->is_array()) {
        return std::nullopt;
    }
    Sidecar sidecar;
    sidecar.version = version->get<std::uint64_t>();
    // An absent key leaves the default, false, matching the writer, which omits it then. A value
    // of another type refuses the whole index.
    if (const auto changed = document.find("mix_changed"); changed != document.end()) {
        if (!changed->is_boolean()) {
            return std::nullopt;
        }
        sidecar.mix_changed = changed->get<bool>();
    }
    // One bad entry refuses the whole index, so callers do not get a partial list of sources.
    for (const json& entry : *sources) {
        if (!entry.is_object()) {
            return std::nullopt;
        }
        const auto name = entry.find("name");
        const auto file = entry.find("file");
        const auto offset = entry.find("offset_hns");
        if (name == entry.end() || !name->is_string() || file == entry.end() ||
            !file->is_string() || offset == entry.end()) {
            return std::nullopt;
        }
        const auto offset_hns = signed_integer(*offset);
        if (!offset_hns) {
            return std::nullopt;
        }
        Sidecar::Source source{name->get<std::string>(), file->get<std::string>(), *offset_hns};
        if (!is_safe_file_name(source.file)) {
            return std::nullopt;
        }
        // Written since sources could be left out of the mix; before, all were in it.
        if (const auto in_mix = entry.find("in_mix"); in_mix != entry.end()) {
            if (!in_mix->is_boolean()) {
                return std::nullopt;
            }
            source.in_mix = in_mix->get<bool>();
        }
        sidecar.sources.push_back(std::move(source));
    }
    // The minimum is checked only on reading: write_sidecar will write an index for a single
    // source, which is then refused here.
    if (sidecar.sources.size() < 2) {
        return std::nullopt;
    }
    return sidecar;
}

// Opens one level at a time, so that each child is opened relative to the folder already held. A
// bare file name has an empty parent path, which is replaced by the current folder.
Result<Folder> open_sidecar_dir(const std::filesystem::path& clip, bool create) {
    auto clips =
        Folder::open(clip.parent_path().empty() ? std::filesystem::path(".") : clip.parent_path());
    if (!clips) {
        return clips.error();
    }
    // Owner-only: the per-source audio is a recording of its own.
    auto root = clips->child(path_from_utf8(kSidecarRootName), create, FileAccess::owner_only);
    if (!root) {
        return Error{"cannot use " +
                     path_to_utf8(clips->path() / path_from_utf8(kSidecarRootName)) + ": " +
                     root.message()};
    }
    const std::filesystem::path stem = path_from_utf8(file_stem(clip));
    auto folder = root->child(stem, create, FileAccess::owner_only);
    if (!folder) {
        return Error{"cannot use " + path_to_utf8(root->path() / stem) + ": " + folder.message()};
    }
    return folder;
}

// Adapts frames held in memory to the streaming overload: source i reads track i, and the origin
// is 0 because the pts are already relative to the clip. The spans only view the packets in
// `tracks`, which must stay alive during the call.
Status write_sidecar(const std::filesystem::path& clip, std::span<const SidecarTrack> tracks,
                     std::int64_t span_hns, bool mix_changed) {
    std::vector<SidecarSource> sources;
    std::vector<std::span<const Packet>> frames;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        sources.push_back({tracks[i].name, i, tracks[i].in_mix});
        frames.emplace_back(tracks[i].frames);
    }
    PacketFrameSource source(std::move(frames));
    return write_sidecar(clip, sources, source, 0, span_hns, mix_changed);
}

Status write_sidecar(const std::filesystem::path& clip, std::span<const SidecarSource> sources,
                     AudioFrameSource& frames, std::int64_t origin, std::int64_t span_hns,
                     bool mix_changed) {
    auto opened = open_sidecar_dir(clip, true);
    if (!opened) {
        return opened.error();
    }
    const Folder& folder = *opened;
    const std::filesystem::path index = path_from_utf8(kSidecarIndexName);
    // A leftover index (from a clip of the same name deleted by hand) must not
    // describe the files about to be rewritten.
    (void)folder.remove_tree(index);

    Sidecar sidecar;
    sidecar.mix_changed = mix_changed;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Named by position in `sources`, not by track number: a second source reading track 3
        // still goes to "1.aac".
        const std::string name = std::to_string(i) + ".aac";
        const std::filesystem::path path = folder.path() / name;
        auto file =
            folder.create_file(name, DurableFile::Mode::create_or_truncate, FileAccess::owner_only);
        if (!file) {
            return Error{"cannot write " + path_to_utf8(path) + ": " + file.message()};
        }
        FileSink sink(std::move(file.value()), FileSink::Sync::on_finish);
        std::optional<std::int64_t> first_pts;
        Status status;
        const std::size_t track = sources[i].track;
        for (std::size_t f = 0; f < frames.frame_count(track); ++f) {
            const std::int64_t pts = frames.frame_pts(track, f) - origin;
            // The range is half open. With origin 500 and span 1000, a pts of 499 gives -1 and
            // 1500 gives 1000, both skipped, while 1499 is kept. Skipping instead of stopping
            // means the frames need not be in pts order.
            if (pts < 0 || pts >= span_hns) {
                continue;
            }
            auto frame = frames.read_frame(track, f);
            if (!frame) {
                status = frame.error();
                break;
            }
            if (!first_pts) {
                first_pts = pts;
            }
            std::uint8_t header[kAdtsHeaderSize];
            // Raw AAC frames carry no length of their own, so each gets a header with its size,
            // letting a reader find the next one.
            write_adts_header(header, frame->size());
            status = sink.write(header);
            if (status) {
                status = sink.write(*frame);
            }
            if (!status) {
                break;
            }
        }
        // finish() runs even after a failed read or write, but its result counts only if all went
        // well before, so the first error is the one reported.
        if (Status finished = sink.finish(); status) {
            status = finished;
        }
        if (!status) {
            return Error{"cannot write " + path_to_utf8(path) + ": " + status.message()};
        }
        // A source with no frame in range still gets an empty file and an entry, with offset 0.
        sidecar.sources.push_back(
            {sources[i].name, name, first_pts.value_or(0), sources[i].in_mix});
    }
    if (Status written =
            folder.write_file_atomically(index, sidecar_json(sidecar), FileAccess::owner_only);
        !written) {
        return Error{"cannot write " + path_to_utf8(folder.path() / index) + ": " +
                     written.message()};
    }

    (void)sync_folder(folder.path().parent_path());
    return {};
}

// Every failure, from a missing folder to a malformed index, gives the same empty result, so
// callers cannot tell them apart.
std::optional<Sidecar> read_sidecar(const std::filesystem::path& clip) {
    auto folder = open_sidecar_dir(clip, false);
    if (!folder) {
        return std::nullopt;
    }
    auto text =
        folder->read_whole_file(path_from_utf8(kSidecarIndexName), nullptr, kMaxSidecarBytes);
    if (!text) {
        return std::nullopt;
    }
    return parse_sidecar_json(*text);
}

}  // namespace glintora
