// The head of one HTTP/1.x request as the loopback media server reads it:
// the request line and the header fields, up to the blank line. Bodies are
// never read; the head only says whether one follows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "page/protocol_response.h"

namespace glintora {

struct HttpRequestHead {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::vector<HttpHeader> headers;
    bool keep_alive = false;  // HTTP/1.1 unless "Connection: close"
    bool has_body = false;    // a Content-Length above 0 or any Transfer-Encoding

    std::optional<std::string_view> header(std::string_view name) const;
};

enum class HeadParse {
    incomplete,  // no blank line yet
    complete,
    malformed,
    too_large,  // no blank line within the limit
};

struct HeadResult {
    HeadParse status = HeadParse::incomplete;
    std::size_t consumed = 0;  // bytes of the head, blank line included
    HttpRequestHead head;
};

// Reads one request head from the start of `bytes`; heads longer than
// `max_bytes` are too large.
HeadResult parse_request_head(std::string_view bytes, std::size_t max_bytes);

// True when `a` and `b` are equal, in a time that depends only on their
// lengths (for comparing a secret).
bool equal_in_constant_time(std::string_view a, std::string_view b);

}  // namespace glintora
