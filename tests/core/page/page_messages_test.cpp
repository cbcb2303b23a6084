/*
 * Fixes the exact text of messages sent to the page: key order, number and string forms, and the
 * script that delivers them. Replies are built as JSON values and then encoded, or assembled from
 * data that is already encoded, and both ways must give the same bytes.
 */
#include "page/page_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace glintora {
namespace {

using nlohmann::json;

TEST(PageMessages, CompactWithKeysInByteOrder) {
    // Byte order puts capitals first, then the underscore, then small letters: Z is 0x5A, _ is
    // 0x5F and a is 0x61.
    const json message = {{"type", "reply"}, {"ok", true}, {"id", 7}, {"data", nullptr},
                          {"Zeta", 1},       {"a", 2},     {"_", 3}};
    EXPECT_EQ(encode_page_message(message),
              R"({"Zeta":1,"_":3,"a":2,"data":null,"id":7,"ok":true,"type":"reply"})");
    EXPECT_EQ(encode_page_message(success_reply("a", {1, 2})),
              R"({"data":[1,2],"id":"a","ok":true,"type":"reply"})");
    EXPECT_EQ(encode_page_message(failure_reply(nullptr, "unknown command ")),
              R"({"error":"unknown command ","id":null,"ok":false,"type":"reply"})");
}

TEST(PageMessages, NonFiniteNumbersAreNullAndFloatsAreWidened) {
    const json message = {{"progress", page_number(std::numeric_limits<float>::quiet_NaN())},
                          {"inf", page_number(std::numeric_limits<float>::infinity())},
                          {"half", page_number(0.5f)},
                          {"tenth", page_number(0.1f)}};
    // 0.1f is not exactly 0.1, and widening it to double makes the difference visible.
    EXPECT_EQ(encode_page_message(message),
              R"({"half":0.5,"inf":null,"progress":null,"tenth":0.10000000149011612})");
}

TEST(PageMessages, StringsEscapeControlsAndKeepUtf8) {
    EXPECT_EQ(encode_page_message("a\"b\\c\n\t\x01\x7F\xC3\xA9"),
              "\"a\\\"b\\\\c\\n\\t\\u0001\x7F\xC3\xA9\"");
    // A byte that is not UTF-8 becomes the replacement character U+FFFD instead of raising an
    // error.
    EXPECT_EQ(encode_page_message("bad \xFF byte"), "\"bad \xEF\xBF\xBD byte\"");
    for (const std::string text : {"plain", "a\"b\\c\n\r\b\f\t\x01\x1F \xC3\xA9 \xE2\x80\xA8"}) {
        std::string direct;
        append_json_string(direct, text);
        EXPECT_EQ(direct, encode_page_message(text));
    }
}

TEST(PageMessages, DeliveryScriptWrapsTheMessage) {
    // The guard makes the script do nothing while the page has not defined its receiver.
    EXPECT_EQ(page_delivery_script({{"type", "clipSaved"}}),
              R"(window.gx && window.gx.recv({"type":"clipSaved"}))");
    EXPECT_EQ(page_delivery_script_for(encode_success_reply(3, "[]")),
              R"(window.gx && window.gx.recv({"data":[],"id":3,"ok":true,"type":"reply"}))");
    EXPECT_EQ(encode_success_reply({{"x", 1}}, "null"),
              encode_page_message(success_reply({{"x", 1}}, nullptr)));
}

}  // namespace
}  // namespace glintora
