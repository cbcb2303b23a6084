// The "clip" protocol: clips and their per-source audio files, read out of
// the clips folder in pieces of at most 4 MiB, each on a thread of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/shared_read_file.h"
#include "page/clip_paths.h"
#include "page/protocol_response.h"

namespace glintora {

// The host's one-shot completion callback; called exactly once per request,
// from the request's worker thread.
using ProtocolResponder = std::function<void(ProtocolResponse)>;

// The file a request path names inside `folder`: "{name}" for a clip or
// ".glintora/{folder}/{file}" for per-source audio, each piece
// percent-decoded and checked. Nothing when the path is refused.
std::optional<std::filesystem::path> resolve_media_path(std::string_view request_path,
                                                        const ClipsFolder& folder);

// "audio/aac" for files whose extension is "aac" in any case, else "video/mp4".
std::string_view media_content_type(const std::filesystem::path& file);

// Answers from an open file of `size` bytes for the given "range" header.
ProtocolResponse respond_with_file(SharedReadFile& file, std::uint64_t size,
                                   std::string_view content_type,
                                   std::optional<std::string_view> range_header);

// The whole answer to one request, synchronously (the worker's job).
ProtocolResponse answer_clip_request(const ProtocolRequest& request, const ClipsFolder& folder);

// Hands the request to a new worker thread and returns at once; the worker
// answers through `responder`. `folder` must outlive the request.
void serve_clip_media(ProtocolRequest request, ProtocolResponder responder,
                      const ClipsFolder& folder = current_clips_folder());

}  // namespace glintora
