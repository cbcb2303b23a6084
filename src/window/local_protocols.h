// Requests that the web view hands to the page's two local protocols: which
// protocol an address belongs to, and the answer from serve_asset or
// serve_clip_media.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "page/clip_paths.h"
#include "page/clip_protocol.h"
#include "page/embedded_assets.h"
#include "page/protocol_response.h"

namespace glintora {

enum class LocalProtocol { app, clip };

struct LocalRequest {
    LocalProtocol protocol = LocalProtocol::app;
    std::string path;  // as sent (percent-encoded), with any query, without a fragment
};

// The protocol and request path of an address: "http://app.{rest}" and
// "http://clip.{rest}" (the WebView2 form, whatever host follows the dot),
// or the "app:" and "clip:" schemes. Nothing for any other address.
std::optional<LocalRequest> route_local_request(std::string_view url);

// Answers the page's local requests.
class LocalProtocolServer {
  public:
    // `assets` and `clips_folder` must outlive the server and every request
    // still running.
    LocalProtocolServer(std::span<const EmbeddedAsset> assets, const ClipsFolder& clips_folder)
        : assets_(assets), clips_folder_(clips_folder) {}

    // "app" is answered before this returns; "clip" later, from its own
    // worker thread. `respond` is called exactly once either way.
    void serve(const LocalRequest& request, std::vector<HttpHeader> headers,
               ProtocolResponder respond) const;

  private:
    std::span<const EmbeddedAsset> assets_;
    const ClipsFolder& clips_folder_;
};

}  // namespace glintora
