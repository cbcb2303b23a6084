// Per-source audio beside a clip recorded from two or more sources: one
// ADTS file per source and an index, sources.json, in the hidden folder
// ".glintora/{clip stem}" next to the clip. The export re-mixes from these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder.h"
#include "base/result.h"
#include "media/audio_frames.h"
#include "media/buffer.h"

namespace glintora {

// The content of sources.json.
struct Sidecar {
    struct Source {
        std::string name;             // the source's track name
        std::string file;             // "{index}.aac", inside the sidecar folder
        std::int64_t offset_hns = 0;  // first frame, relative to the clip's first video frame
        bool in_mix = true;           // heard in the clip's mixed track (older files: true)

        bool operator==(const Source&) const = default;
    };

    std::uint64_t version = 1;
    std::vector<Source> sources;
    // A source joined or left the mix during the clip: its mixed track holds
    // both choices, so only a re-mix gives one. Written only when true.
    bool mix_changed = false;

    bool operator==(const Sidecar&) const = default;
};

inline constexpr std::string_view kSidecarRootName = ".glintora";
inline constexpr std::string_view kSidecarIndexName = "sources.json";

// The clip's folder + ".glintora" + the clip's stem.
std::filesystem::path sidecar_dir(const std::filesystem::path& clip);

// sources.json as written: ordered keys, two-space indentation, no
// trailing newline.
std::string sidecar_json(const Sidecar& sidecar);

// The index from its text; absent for anything malformed, a file name that
// could leave the sidecar folder, or fewer than two sources.
std::optional<Sidecar> parse_sidecar_json(std::string_view text);

// One source's AAC frames (raw, without ADTS headers), their pts relative to
// the clip's first video frame.
struct SidecarTrack {
    std::string name;
    std::vector<Packet> frames;
    bool in_mix = true;
};

// Writes "{i}.aac" per track (the frames with 0 <= pts < span_hns) and then
// sources.json into sidecar_dir(clip). Every file is synced to the device;
// sources.json appears only complete, after the audio files it lists.
Status write_sidecar(const std::filesystem::path& clip, std::span<const SidecarTrack> tracks,
                     std::int64_t span_hns, bool mix_changed = false);

// A source whose frames are read from an AudioFrameSource as they are written.
struct SidecarSource {
    std::string name;
    std::size_t track = 0;  // its track in the frame source
    bool in_mix = true;
};
// The same, the frames' pts counted from `origin` (the clip's first video
// frame).
Status write_sidecar(const std::filesystem::path& clip, std::span<const SidecarSource> sources,
                     AudioFrameSource& frames, std::int64_t origin, std::int64_t span_hns,
                     bool mix_changed = false);

// A sources.json beyond this is not one we wrote (a few hundred bytes per
// source): it is not read.
inline constexpr std::uint64_t kMaxSidecarBytes = 1'048'576;

// The clip's sidecar folder, opened without following a link at
// ".glintora" or at the clip's own folder; made owner-only when `create`.
Result<Folder> open_sidecar_dir(const std::filesystem::path& clip, bool create);

// The clip's sidecar, when it has a valid one.
std::optional<Sidecar> read_sidecar(const std::filesystem::path& clip);

}  // namespace glintora
