// Requests and responses of the page's local protocols ("app" and "clip"),
// independent of the web view that carries them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace glintora {

struct HttpHeader {
    std::string name;
    std::string value;
};

struct ProtocolRequest {
    std::string path;  // as sent, still percent-encoded; a "?query" is ignored
    std::vector<HttpHeader> headers;

    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct ProtocolResponse {
    int status = 200;
    std::vector<HttpHeader> headers;  // in the order they are sent
    // Either bytes read for this response or a view of constant data.
    std::variant<std::vector<std::uint8_t>, std::span<const std::uint8_t>> body_bytes;

    std::span<const std::uint8_t> body() const;
    std::optional<std::string_view> header(std::string_view name) const;
};

// The request path without its query; empty becomes "/".
std::string_view request_path_only(std::string_view path);

// An error answer: `status`, Content-Type "text/plain", Cache-Control
// "no-store" and `text` as the body.
ProtocolResponse text_response(int status, std::string_view text);

}  // namespace glintora
