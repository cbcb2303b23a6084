// The "app" protocol: the page's own files, straight from constant tables.
#pragma once

#include <span>
#include <string_view>

#include "page/embedded_assets.h"
#include "page/protocol_response.h"

namespace glintora {

// The Content-Type for an asset path, by its extension.
std::string_view asset_content_type(std::string_view path);

// Looks the request path (query removed, "" and "/" meaning "/index.html")
// up in `assets`, exactly and case-sensitively: 200 with the bytes, or 404.
ProtocolResponse serve_asset_from(std::span<const EmbeddedAsset> assets,
                                  const ProtocolRequest& request);

// The same over the files compiled in from ui/.
ProtocolResponse serve_asset(const ProtocolRequest& request);

}  // namespace glintora
