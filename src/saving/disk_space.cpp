/*
 * Asks the system for the room left on a folder's disk, estimates a clip's size from a snapshot's
 * packets, and words the message for a full disk. The estimate only adds up packet sizes and fixed
 * charges, so it touches no file. The functions share no state, and none of them compares the free
 * bytes with the estimate.
 */
#include "saving/disk_space.h"

#include <system_error>

#include "base/unicode_text.h"

namespace glintora {
namespace {

constexpr std::uint64_t kMegabyte = 1'000'000;
// The MP4's index: a few table entries per sample.
constexpr std::uint64_t kIndexBytesPerPacket = 24;
// File headers, the per-source index, and what the file system adds.
constexpr std::uint64_t kFixedBytes = 256 * 1024;

std::uint64_t packet_bytes(const std::vector<Packet>& packets) {
    std::uint64_t bytes = 0;
    for (const Packet& packet : packets) {
        bytes += packet.data.size() + kIndexBytesPerPacket;
    }
    return bytes;
}

}  // namespace

std::optional<std::uint64_t> free_space_of(const std::filesystem::path& folder) {
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    // A field the system cannot fill holds the largest value, which would otherwise read as
    // endless space.
    if (error || space.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(space.available);
}

std::uint64_t estimated_clip_bytes(const Snapshot& snapshot, std::size_t tracks_in_file,
                                   bool per_source) {
    std::uint64_t bytes = kFixedBytes + packet_bytes(snapshot.video);
    for (std::size_t t = 0; t < snapshot.tracks.size(); ++t) {
        const std::uint64_t track = packet_bytes(snapshot.tracks[t].packets);
        // A per-source file holds the frames again, each with a 7-byte header.
        const bool beside = per_source && t >= 1;
        // A track can count twice. With one track in the file and `per_source` set, 1000 packets
        // of 500 bytes make `track` 524,000: track 0 adds that once for the MP4, track 1 adds
        // 531,000 for its own file.
        bytes += (t < tracks_in_file ? track : 0) +
                 (beside ? track + 7 * snapshot.tracks[t].packets.size() : 0);
    }
    return bytes;
}

std::string disk_full_message(const std::filesystem::path& folder, std::uint64_t free_bytes,
                              std::optional<std::uint64_t> needed_bytes) {
    std::string text =
        "Could not save the clip: the disk holding " + path_to_utf8(folder) + " is full";
    if (needed_bytes) {
        // Free space rounds down and the need rounds up, so a clip that does not fit never shows
        // equal numbers: 3,999,999 bytes free read as 3 MB, 74,000,001 needed as 75 MB.
        text += " (" + std::to_string(free_bytes / kMegabyte) + " MB free, the clip needs about " +
                std::to_string((*needed_bytes + kMegabyte - 1) / kMegabyte) + " MB)";
    }
    return text + ".";
}

}  // namespace glintora
