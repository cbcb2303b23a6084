// The clip an export reads: opened once, its tracks read with the MP4
// reader, and sample bytes read from the open file until the export ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/result.h"
#include "media/byte_source.h"
#include "media/demux.h"
#include "media/shared_bytes.h"

namespace glintora {

// A read that meets the end of the file before the sample is complete: the
// clip was cut short after its index was read.
inline constexpr const char* kShortRead =
    "The clip ends before the data its index lists: it was cut short while it was read.";

class ClipSource {
  public:
    // Opens the file and reads its tracks; the error is the reader's text
    // (or the system's, when the file cannot be opened).
    static Result<ClipSource> open(const std::filesystem::path& path);
    // Over any byte source (tests).
    static Result<ClipSource> open(std::unique_ptr<ByteSource> source);

    const std::vector<Mp4Track>& tracks() const { return tracks_; }

    // One sample's bytes: exactly its size from its offset. The error is
    // the system's text for the read, or kShortRead.
    Result<SharedBytes> read(const Mp4Sample& sample);
    Status read_into(const Mp4Sample& sample, std::vector<std::uint8_t>& out);

  private:
    ClipSource(std::unique_ptr<ByteSource> source, std::vector<Mp4Track> tracks, std::uint64_t size)
        : source_(std::move(source)), tracks_(std::move(tracks)), size_(size) {}
    Status read_at(const Mp4Sample& sample, std::span<std::uint8_t> out);

    std::unique_ptr<ByteSource> source_;
    std::vector<Mp4Track> tracks_;
    std::uint64_t size_ = 0;
};

}  // namespace glintora
