// The page's local protocols as WebKit custom URI schemes: "app" answered
// at once, "clip" answered later from its worker thread, both with status
// codes and headers so that media elements seek with byte ranges.
#pragma once

#include <webkit2/webkit2.h>

#include "page/protocol_response.h"
#include "window/local_protocols.h"

namespace glintora {

// Registers "app" and "clip" on `context`, answered by a server over
// `assets` and `clips_folder` (both must outlive the context). "clip" is
// CORS-enabled and both count as secure, like the page's localhost origin
// under WebView2.
void register_local_protocols(WebKitWebContext* context, std::span<const EmbeddedAsset> assets,
                              const ClipsFolder& clips_folder);

// Finishes `request` with `response`. Main thread only.
void finish_scheme_request(WebKitURISchemeRequest* request, ProtocolResponse response);

}  // namespace glintora
