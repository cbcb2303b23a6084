/*
 * Builds the messages sent to the page and the script that delivers them. Most go through a JSON
 * tree and encode_page_message; encode_success_reply and append_json_string write the same format
 * straight into a string for large results, so the two routes must stay in step.
 */
#include "page/page_messages.h"

#include <utility>

namespace glintora {

// The -1 means no line breaks or indentation, and false keeps non-ASCII text as UTF-8. The replace
// handler matters because the default one throws on invalid UTF-8.
std::string encode_page_message(const nlohmann::json& message) {
    // nlohmann::json keeps object keys in a std::map<std::string>, whose
    // order is the byte order; non-finite numbers are written as null.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_delivery_script(const nlohmann::json& message) {
    return page_delivery_script_for(encode_page_message(message));
}

std::string page_delivery_script_for(std::string_view encoded_message) {
    std::string script = "window.gx && window.gx.recv(";
    script += encoded_message;
    script += ')';
    return script;
}

nlohmann::json success_reply(nlohmann::json id, nlohmann::json data) {
    return {{"type", "reply"}, {"id", std::move(id)}, {"ok", true}, {"data", std::move(data)}};
}

nlohmann::json failure_reply(nlohmann::json id, std::string_view error) {
    return {{"type", "reply"}, {"id", std::move(id)}, {"ok", false}, {"error", error}};
}

// Keys are written in the order data, id, ok, type, which is the sorted order the tree route
// gives. The encoded data is not checked.
std::string encode_success_reply(const nlohmann::json& id, std::string_view encoded_data) {
    std::string out;
    // The fixed text takes 40 bytes, which leaves 8 for the id; a longer one just makes the string
    // grow.
    out.reserve(encoded_data.size() + 48);
    out += "{\"data\":";
    out += encoded_data;
    out += ",\"id\":";
    out += encode_page_message(id);
    out += ",\"ok\":true,\"type\":\"reply\"}";
    return out;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0x0F];
                    out += kHex[c & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace glintora
