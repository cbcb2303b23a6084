/*
 * Supplies the lookups and the error answer shared by the local protocols' requests and responses.
 * Header values, bodies and paths are handed out as views, so the object or text they came from
 * must outlive them.
 */
#include "page/protocol_response.h"

#include "base/ascii_text.h"

namespace glintora {
namespace {

std::optional<std::string_view> find_header(const std::vector<HttpHeader>& headers,
                                            std::string_view name) {
    for (const auto& header : headers) {
        if (equals_ignoring_ascii_case(header.name, name)) {
            return std::string_view(header.value);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> ProtocolRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

// Hides which alternative holds the bytes. With the owned vector, the span is valid only while
// this response lives and its body is unchanged.
std::span<const std::uint8_t> ProtocolResponse::body() const {
    if (const auto* owned = std::get_if<std::vector<std::uint8_t>>(&body_bytes)) {
        return *owned;
    }
    return std::get<std::span<const std::uint8_t>>(body_bytes);
}

std::optional<std::string_view> ProtocolResponse::header(std::string_view name) const {
    return find_header(headers, name);
}

std::string_view request_path_only(std::string_view path) {
    // Without a question mark, find gives npos and substr keeps the whole path. "/a?x=1" becomes
    // "/a", and "?x=1" becomes "/".
    path = path.substr(0, path.find('?'));
    return path.empty() ? std::string_view("/") : path;
}

ProtocolResponse text_response(int status, std::string_view text) {
    ProtocolResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}};
    response.body_bytes = std::vector<std::uint8_t>(text.begin(), text.end());
    return response;
}

}  // namespace glintora
