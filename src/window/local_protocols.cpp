/*
 * Sorts the addresses the web view asks for into the app and clip protocols, then answers them.
 * route_local_request cuts off everything before the path and leaves path and query encoded as
 * sent. serve picks the handler from the protocol in that result: app requests are answered on the
 * calling thread, while clip requests hand their headers and responder on to serve_clip_media.
 */
#include "window/local_protocols.h"

#include <utility>

#include "page/asset_protocol.h"

namespace glintora {
namespace {

// What follows the authority of `rest` ("host/path?query#fragment"): the
// path and query, without the fragment.
std::string path_after_authority(std::string_view rest) {
    // Whichever of the three comes first ends the authority, so "localhost?x=1" gives "?x=1" with
    // no slash added, and a bare "localhost" gives an empty path.
    const auto end = rest.find_first_of("/?#");
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (const auto hash = tail.find('#'); hash != std::string_view::npos) {
        tail = tail.substr(0, hash);
    }
    return std::string(tail);
}

std::optional<LocalRequest> route_scheme(std::string_view url, std::string_view scheme,
                                         LocalProtocol protocol) {
    // The size check must precede the index, or a url equal to the scheme would be read past its
    // end. Requiring the colon keeps "apple:" from matching "app".
    if (!url.starts_with(scheme) || url.size() <= scheme.size() || url[scheme.size()] != ':') {
        return std::nullopt;
    }
    std::string_view rest = url.substr(scheme.size() + 1);
    if (rest.starts_with("//")) {
        return LocalRequest{protocol, path_after_authority(rest.substr(2))};
    }
    // No authority: the rest is the path itself.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    return LocalRequest{protocol, std::string(rest)};
}

}  // namespace

std::optional<LocalRequest> route_local_request(std::string_view url) {
    constexpr std::string_view kApp = "http://app.";
    constexpr std::string_view kClip = "http://clip.";
    if (url.starts_with(kApp)) {
        return LocalRequest{LocalProtocol::app, path_after_authority(url.substr(kApp.size()))};
    }
    if (url.starts_with(kClip)) {
        return LocalRequest{LocalProtocol::clip, path_after_authority(url.substr(kClip.size()))};
    }
    if (auto app = route_scheme(url, "app", LocalProtocol::app)) {
        return app;
    }
    return route_scheme(url, "clip", LocalProtocol::clip);
}

void LocalProtocolServer::serve(const LocalRequest& request, std::vector<HttpHeader> headers,
                                ProtocolResponder respond) const {
    // The path is copied because the caller's request may be gone before the clip answer is
    // finished.
    ProtocolRequest protocol_request{request.path, std::move(headers)};
    if (request.protocol == LocalProtocol::app) {
        respond(serve_asset_from(assets_, protocol_request));
        return;
    }
    serve_clip_media(std::move(protocol_request), std::move(respond), clips_folder_);
}

}  // namespace glintora
