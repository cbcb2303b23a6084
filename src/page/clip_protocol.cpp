/*
 * Turns a request path into an answer on a detached worker thread. Poster paths are tried first; a
 * path that is not one resolves either to a per-source file under the sidecar root or to a clip
 * name. A refused path ends in 403, and a file that cannot be opened inside the clips folder in
 * 404. The opened file is then read according to the range plan, and the planned bytes are held in
 * memory as the response body. The request and responder live in one shared job, so either the
 * worker or the failed thread start can answer with them.
 */
#include "page/clip_protocol.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/folder.h"
#include "base/log.h"
#include "base/utf8_text.h"
#include "page/byte_range.h"
#include "page/clip_posters.h"

namespace glintora {
namespace {

constexpr std::string_view kSidecarRoot = ".glintora";

std::optional<std::filesystem::path> resolve_per_source_path(std::string_view path,
                                                             const ClipsFolder& folder) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // Empty pieces are kept: ".glintora//a.aac" splits into three with an empty middle one, which
    // is_safe_clip_name then refuses.
    for (;;) {
        const auto slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
        if (slash == path.npos) {
            break;
        }
        start = slash + 1;
    }
    if (pieces.size() != 3 || pieces[0] != kSidecarRoot) {
        return std::nullopt;
    }
    // Decoding comes after the split, so an encoded slash cannot add a level: "a%2Fb" stays one
    // piece, becomes "a/b" and is refused.
    const std::string clip_folder = percent_decode(pieces[1]);
    const std::string file = percent_decode(pieces[2]);
    if (!is_safe_clip_name(clip_folder) || !is_safe_clip_name(file)) {
        return std::nullopt;
    }
    auto base = folder.get();
    if (!base) {
        return std::nullopt;
    }
    return *base / kSidecarRoot / path_from_utf8_lossy(clip_folder) / path_from_utf8_lossy(file);
}

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// "/.poster/{name}": the card picture of the clip `name`, made on this
// worker thread when it is not cached yet.
std::optional<ProtocolResponse> answer_poster_request(std::string_view request_path,
                                                      const ClipsFolder& folder) {
    std::string_view path = request_path_only(request_path);
    // find_first_not_of gives npos for a path of slashes alone, and remove_prefix must not exceed
    // the length; the min then strips the whole text.
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    // The root must be followed by a slash, so a clip called ".poster.mp4" falls through to the
    // media path. An empty result means "not a poster request", while refusals are real responses.
    if (!path.starts_with(kPosterPathRoot) || path.size() == kPosterPathRoot.size() ||
        path[kPosterPathRoot.size()] != '/') {
        return std::nullopt;
    }
    const std::string name = percent_decode(path.substr(kPosterPathRoot.size() + 1));
    if (!is_safe_clip_name(name)) {
        return text_response(403, "forbidden");
    }
    auto poster = clip_poster(folder, name);
    if (!poster) {
        log_line("no poster for '" + name + "': " + poster.message());
        return text_response(404, "no poster");
    }
    const std::int64_t ms = poster->duration_ms;
    // Adding 1000 keeps leading zeros: 12,045 ms gives "12." and "1045", and erasing the fourth
    // character from the end leaves "12.045".
    std::string seconds = std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000);
    seconds.erase(seconds.size() - 4, 1);  // the leading 1 of the padded thousandths
    ProtocolResponse response;
    response.headers = {
        {"Content-Type", "image/png"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Expose-Headers", std::string(kPosterDurationHeader)},
        {std::string(kPosterDurationHeader), seconds},
        {"Content-Length", decimal(poster->png.size())},
        // The page's address names the clip's version, so a copy is good
        // for as long as the page keeps it.
        {"Cache-Control", "private, max-age=86400"},
    };
    response.body_bytes = std::vector<std::uint8_t>(poster->png.begin(), poster->png.end());
    return response;
}

}  // namespace

std::optional<std::filesystem::path> resolve_media_path(std::string_view request_path,
                                                        const ClipsFolder& folder) {
    std::string_view path = request_path_only(request_path);
    path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
    if (path.starts_with(kSidecarRoot)) {
        // Never retried as a clip name, whatever fails.
        return resolve_per_source_path(path, folder);
    }
    // The whole remainder is one name: a slash in it, plain or encoded, gets it refused rather
    // than read as a subfolder.
    return resolve_clip_path(folder, percent_decode(path));
}

std::string_view media_content_type(const std::filesystem::path& file) {
    const std::string name = utf8_from_path_lossy(file.filename());
    const auto dot = name.rfind('.');
    if (dot != name.npos && dot != 0 && name.size() - dot - 1 == 3) {
        std::string extension = name.substr(dot + 1);
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c + 32);
            }
        }
        if (extension == "aac") {
            return "audio/aac";
        }
    }
    return "video/mp4";
}

ProtocolResponse respond_with_file(SharedReadFile& file, std::uint64_t size,
                                   std::string_view content_type,
                                   std::optional<std::string_view> range_header) {
    const ByteRangePlan plan = plan_byte_range(range_header, size);
    if (plan.status == 416) {
        ProtocolResponse response;
        response.status = 416;
        response.headers = {{"Content-Range", "bytes */" + decimal(size)}};
        response.body_bytes = std::vector<std::uint8_t>();
        return response;
    }
    // Both ends are inclusive: first 100 and last 199 give 100 bytes.
    const std::uint64_t length = plan.last - plan.first + 1;
    std::vector<std::uint8_t> body(static_cast<std::size_t>(length));
    if (!file.seek(plan.first)) {
        return text_response(500, "read error");
    }
    std::size_t filled = 0;
    // A read may return fewer bytes than asked for, so reading goes on until the buffer is full. A
    // count of zero means the file ended before the planned range did, and an error is sent
    // because the headers would promise bytes that are not there.
    while (filled < body.size()) {
        const auto count = file.read_some(body.data() + filled, body.size() - filled);
        if (!count || *count == 0) {
            return text_response(500, "read error");
        }
        filled += *count;
    }
    ProtocolResponse response;
    response.status = plan.status;
    response.headers = {
        {"Content-Type", std::string(content_type)},
        {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"},
        {"Content-Range",
         "bytes " + decimal(plan.first) + "-" + decimal(plan.last) + "/" + decimal(size)},
        {"Content-Length", decimal(length)},
    };
    response.body_bytes = std::move(body);
    return response;
}

ProtocolResponse answer_clip_request(const ProtocolRequest& request, const ClipsFolder& folder) {
    if (auto poster = answer_poster_request(request.path, folder)) {
        return std::move(*poster);
    }
    const auto path = resolve_media_path(request.path, folder);
    if (!path) {
        return text_response(403, "forbidden");
    }
    // Only a regular file, reached without following a link below the
    // clips folder (a planted link could point anywhere the user can read).
    const auto base = folder.get();
    // The path is expressed relative to the folder because open_inside takes the folder and the
    // way down from it separately. An empty result, as when no folder is set, ends in 404.
    const auto relative = base ? path->lexically_relative(*base) : std::filesystem::path();
    auto file = relative.empty() ? std::nullopt : open_inside(*base, relative);
    if (!file) {
        return text_response(404, "not found");
    }
    const std::uint64_t size = file->size().value_or(0);
    return respond_with_file(*file, size, media_content_type(*path), request.header("range"));
}

void serve_clip_media(ProtocolRequest request, ProtocolResponder responder,
                      const ClipsFolder& folder) {
    struct Job {
        ProtocolRequest request;
        ProtocolResponder responder;
    };
    // Shared rather than moved into the thread: if starting the thread throws, the handler below
    // still needs the responder.
    auto job = std::make_shared<Job>(Job{std::move(request), std::move(responder)});
    const auto answer = [](Job& work, ProtocolResponse response) {
        // An exception leaving a detached thread would end the process, so whatever the responder
        // throws stops here.
        try {
            work.responder(std::move(response));
        } catch (...) {
            // The host's callback is called once, whatever it does.
        }
    };
    try {
        std::thread([job, &folder, answer] {
            ProtocolResponse response;
            // The answer is built before the responder is called, so a failure while building it
            // becomes a 500 and does not lead to a second call.
            try {
                response = answer_clip_request(job->request, folder);
            } catch (const std::exception&) {
                response = text_response(500, "read error");
            }
            answer(*job, std::move(response));
        }).detach();
    } catch (const std::exception&) {
        // No thread: the job never ran, so it is answered here.
        answer(*job, text_response(503, "busy"));
    }
}

}  // namespace glintora
