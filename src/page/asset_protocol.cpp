/*
 * Answers page requests from a table of embedded files. serve_asset passes the compiled-in table
 * to serve_asset_from, which strips the query, looks for an exact path and labels the match by its
 * extension.
 */
#include "page/asset_protocol.h"

#include <string>

namespace glintora {

std::string_view asset_content_type(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".json", "application/json"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    };
    // Compares the end of the path with regard to case, so ".PNG" falls through to the generic
    // binary type. The dot is part of each extension, so ".mjs" does not match ".js".
    for (const auto& type : kTypes) {
        if (path.ends_with(type.extension)) {
            return type.content_type;
        }
    }
    return "application/octet-stream";
}

ProtocolResponse serve_asset_from(std::span<const EmbeddedAsset> assets,
                                  const ProtocolRequest& request) {
    std::string_view path = request_path_only(request.path);
    if (path == "/") {
        path = "/index.html";
    }
    for (const auto& asset : assets) {
        if (asset.path == path) {
            ProtocolResponse response;
            response.status = 200;
            // Uses the rewritten path, so a request for "/" is labelled as HTML from
            // "/index.html".
            response.headers = {{"Content-Type", std::string(asset_content_type(path))}};
            response.body_bytes = asset.bytes;
            return response;
        }
    }
    return text_response(404, "not found");
}

ProtocolResponse serve_asset(const ProtocolRequest& request) {
    return serve_asset_from(embedded_assets(), request);
}

}  // namespace glintora
