// The envelopes of the messages between the page and the native side, and
// how a message is written: compact JSON, object keys in ascending byte
// order, non-finite numbers as null.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace glintora {

// The message as the page receives it. Invalid UTF-8 in strings is replaced.
std::string encode_page_message(const nlohmann::json& message);

// The script that hands `message` to the page's bridge, and does nothing
// while the page has not defined it yet.
std::string page_delivery_script(const nlohmann::json& message);
// The same for a message already encoded.
std::string page_delivery_script_for(std::string_view encoded_message);

// {"type":"reply","id":id,"ok":true,"data":data}
nlohmann::json success_reply(nlohmann::json id, nlohmann::json data);
// {"type":"reply","id":id,"ok":false,"error":error}
nlohmann::json failure_reply(nlohmann::json id, std::string_view error);

// The same reply with `encoded_data` (already compact JSON, keys sorted) as
// its data; for large results that are cheaper to write directly.
std::string encode_success_reply(const nlohmann::json& id, std::string_view encoded_data);

// Appends `text` (valid UTF-8) as a JSON string literal, escaped exactly as
// encode_page_message escapes strings.
void append_json_string(std::string& out, std::string_view text);

// A single-precision value widened for the page (written as null when it is
// not finite).
inline nlohmann::json page_number(float value) {
    return static_cast<double>(value);
}

}  // namespace glintora
