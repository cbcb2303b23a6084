/*
 * Parses the head of an HTTP request out of a buffer that may still be filling. parse_request_head
 * first looks for the blank line that ends the head, and only then checks the request line and the
 * fields one by one, so a partial head is reported as incomplete and not as malformed. The small
 * helpers work on views into the caller's buffer; names and values are copied into the result's
 * own strings once they have passed. The caller can look fields up afterwards through
 * HttpRequestHead::header.
 */
#include "page/http_request_head.h"

#include "base/ascii_text.h"

namespace glintora {
namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Empty text is no token, which rejects a field line that starts with its colon. A blank is no
// token character either, so "Host : x" fails too.
bool is_token(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!is_token_char(c)) {
            return false;
        }
    }
    return true;
}

// Visible ASCII, blanks and tabs, and bytes of UTF-8 text; no controls.
bool is_field_value(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Lines end in CRLF or a bare LF.
std::string_view without_cr(std::string_view line) {
    // Takes off one CR at most. A second one stays in the line and makes the later checks reject
    // it.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Wants exactly two spaces, a token, a target that starts with a slash and one of two versions.
// "GET /a b HTTP/1.1" fails on its third space. The head is written only after every check has
// passed.
bool parse_request_line(std::string_view line, HttpRequestHead& head, bool& http11) {
    const auto first = line.find(' ');
    if (first == line.npos) {
        return false;
    }
    const auto second = line.find(' ', first + 1);
    if (second == line.npos || line.find(' ', second + 1) != line.npos) {
        return false;
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty() || target.front() != '/') {
        return false;
    }
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        // Leaves 0x21 to 0x7E, so other characters must arrive percent-encoded.
        if (byte <= 0x20 || byte >= 0x7F) {
            return false;
        }
    }
    if (version == "HTTP/1.1") {
        http11 = true;
    } else if (version == "HTTP/1.0") {
        http11 = false;
    } else {
        return false;
    }
    head.method = method;
    head.target = target;
    return true;
}

}  // namespace

std::optional<std::string_view> HttpRequestHead::header(std::string_view name) const {
    // The first match wins when a field is repeated.
    for (const HttpHeader& field : headers) {
        if (equals_ignoring_ascii_case(field.name, name)) {
            return field.value;
        }
    }
    return std::nullopt;
}

HeadResult parse_request_head(std::string_view bytes, std::size_t max_bytes) {
    HeadResult result;
    // Blank lines before the request line are tolerated, as HTTP asks.
    std::size_t start = 0;
    while (start < bytes.size() && (bytes[start] == '\r' || bytes[start] == '\n')) {
        ++start;
    }
    std::size_t end = bytes.npos;
    for (std::size_t i = start; i < bytes.size(); ++i) {
        if (bytes[i] != '\n') {
            continue;
        }
        // The head ends at an LF followed by another LF or by CRLF, so the two line endings may be
        // mixed. When the bytes after an LF have not arrived yet, nothing matches and the search
        // starts afresh on the next call.
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') {
            end = i + 3;
            break;
        }
    }
    // The end offset counts from the start of the buffer, so skipped blank lines use up the limit
    // too. With a limit of 100, 99 bytes without a blank line are incomplete and 100 are too
    // large.
    if (end == bytes.npos || end > max_bytes) {
        result.status = (end == bytes.npos ? bytes.size() : end) >= max_bytes
                            ? HeadParse::too_large
                            : HeadParse::incomplete;
        return result;
    }
    result.consumed = end;
    // Set in advance, so that each early return below reports a malformed head; the head may then
    // be partly filled.
    result.status = HeadParse::malformed;
    std::string_view rest = bytes.substr(start, end - start);
    const auto line_end = rest.find('\n');
    bool http11 = false;
    if (!parse_request_line(without_cr(rest.substr(0, line_end)), result.head, http11)) {
        return result;
    }
    rest.remove_prefix(line_end + 1);
    bool keep_alive = http11;
    // The slice ends with the blank line's LF, so find always succeeds here and next + 1 stays
    // within it.
    while (!rest.empty()) {
        const auto next = rest.find('\n');
        const std::string_view line = without_cr(rest.substr(0, next));
        rest.remove_prefix(next + 1);
        if (line.empty()) {
            break;
        }
        const auto colon = line.find(':');
        if (colon == line.npos || !is_token(line.substr(0, colon))) {
            return result;  // also folded (obsolete) continuation lines
        }
        const std::string_view value = trim(line.substr(colon + 1));
        if (!is_field_value(value)) {
            return result;
        }
        const std::string_view name = line.substr(0, colon);
        if (equals_ignoring_ascii_case(name, "content-length")) {
            // The digits are checked but never converted, so a length of any size cannot overflow.
            // "000" counts as no body.
            if (value.empty() || value.find_first_not_of("0123456789") != value.npos) {
                return result;
            }
            if (value.find_first_not_of('0') != value.npos) {
                result.head.has_body = true;
            }
        } else if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
            result.head.has_body = true;
        } else if (equals_ignoring_ascii_case(name, "connection")) {
            // The last field with either value decides; other values leave the default of the HTTP
            // version.
            if (equals_ignoring_ascii_case(value, "close")) {
                keep_alive = false;
            } else if (equals_ignoring_ascii_case(value, "keep-alive")) {
                keep_alive = true;
            }
        }
        result.head.headers.push_back({std::string(name), std::string(value)});
    }
    result.head.keep_alive = keep_alive;
    result.status = HeadParse::complete;
    return result;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Collects the differing bits of all bytes without stopping at the first mismatch, which
        // would let the time show how long the matching start is.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

}  // namespace glintora
