/*
 * Tests how raw picture bytes become base64 data URLs, which icon names are accepted, and how
 * ApplicationIcons caches the URLs it makes for each application. The fixture gives each cache
 * test a fresh ApplicationIcons and FakePlatform. The fake's icons map supplies the pictures and
 * its icon_requests log records each question as name@size, so the tests see from the log whether
 * an answer came from the cache.
 */
#include "page/application_icons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/base64_text.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

using test::FakePlatform;

std::string decoded(const std::string& url) {
    EXPECT_TRUE(url.starts_with("data:image/png;base64,")) << url;
    return test::png_of_data_url(url);
}

// A PNG opens with an 8-byte signature, a 4-byte chunk length and the type IHDR, so the width is
// the big-endian number in bytes 16 to 19: 00 00 00 18 reads as 24. Shorter data gives 0 or a
// partial value, not a read past the end.
std::uint32_t png_width(const std::string& png) {
    std::uint32_t value = 0;
    for (std::size_t i = 16; i < 20 && i < png.size(); ++i) {
        value = value << 8 | static_cast<std::uint8_t>(png[i]);
    }
    return value;
}

BgraImage opaque(std::uint32_t size) {
    return {size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 255)};
}

TEST(PngDataUrl, EncodesBase64WithPadding) {
    // A last group of one byte is padded with two '=' and one of two bytes with a single '='. The
    // final entry passes its length because a plain literal would end at the zero byte; ff fe 00
    // splits into the six-bit values 63, 63, 56 and 0, giving //4A.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(png_data_url(bytes), "data:image/png;base64," + text);
    }
}

TEST(PlainIconName, AcceptsThemeNamesOnly) {
    for (const char* name : {"firefox-esr", "org.gnome.Rhythmbox3", "steam_icon_570", "gtk+",
                             "audio-x-generic", "A1"}) {
        EXPECT_TRUE(is_plain_icon_name(name)) << name;
    }
    for (const std::string& name :
         {std::string(), std::string("/usr/share/icons/x.png"), std::string("../../secret"),
          std::string(".hidden"), std::string("a/b"), std::string("a\\b"), std::string("a b"),
          std::string("name\n"), std::string("caf\xc3\xa9"), std::string("x\0y", 3),
          std::string("file:x"), std::string(256, 'a')}) {
        EXPECT_FALSE(is_plain_icon_name(name)) << name;
    }
    // 255 characters is the longest name accepted; the 256 in the list above is one too many.
    EXPECT_TRUE(is_plain_icon_name(std::string(255, 'a')));
}

class ApplicationIconsTest : public ::testing::Test {
  protected:
    FakePlatform platform_;
    ApplicationIcons icons_;
};

// Made at the row's size and twice it, once per application and icon,
// however often the list is asked for; an icon the desktop lacks is asked
// for once too, an application without an icon name never.
TEST_F(ApplicationIconsTest, AreMadeOncePerApplicationAndIcon) {
    platform_.icons["game"] = opaque(64);
    const AudioApplication game{"game-a", "Game A", "game"};
    const AudioApplication lost{"chat-b", "Chat B", "not-in-theme"};
    const AudioApplication bare{"paplay", "", ""};
    for (int round = 0; round < 3; ++round) {
        const ApplicationIconUrls& urls = icons_.urls_for(game, platform_);
        EXPECT_EQ(png_width(decoded(urls.normal)), kApplicationIconPixels);
        EXPECT_EQ(png_width(decoded(urls.doubled)), 2 * kApplicationIconPixels);
        EXPECT_TRUE(icons_.urls_for(lost, platform_).normal.empty());
        EXPECT_TRUE(icons_.urls_for(bare, platform_).doubled.empty());
    }
    // Three rounds leave only the first round's requests. The miss at 24 settles not-in-theme, so
    // it is not asked for at 48, and the application without an icon name adds nothing.
    EXPECT_EQ(platform_.icon_requests,
              (std::vector<std::string>{"game@24", "game@48", "not-in-theme@24"}));

    // The same program under a new icon is asked again.
    platform_.icons["game-2"] = opaque(8);
    EXPECT_FALSE(icons_.urls_for({"game-a", "Game A", "game-2"}, platform_).normal.empty());
    EXPECT_EQ(platform_.icon_requests.back(), "game-2@48");
}

// A broken picture from the platform is no icon, not a crash.
TEST_F(ApplicationIconsTest, ABrokenPictureIsNoIcon) {
    // 32 * 32 pixels at 4 bytes each need 4096 bytes, and only 100 are given.
    platform_.icons["broken"] = BgraImage{32, 32, std::vector<std::uint8_t>(100, 255)};
    const auto& urls = icons_.urls_for({"x", "X", "broken"}, platform_);
    EXPECT_TRUE(urls.normal.empty());
    EXPECT_TRUE(urls.doubled.empty());
}

// At most kKept applications are kept; the one unused longest goes.
TEST_F(ApplicationIconsTest, KeepsTheRecentlyUsedWithinTheBound) {
    platform_.icons["icon"] = opaque(4);
    const auto app = [](std::size_t n) {
        return AudioApplication{"app-" + std::to_string(n), "", "icon"};
    };
    for (std::size_t n = 0; n < ApplicationIcons::kKept; ++n) {
        icons_.urls_for(app(n), platform_);
    }
    icons_.urls_for(app(0), platform_);                        // 0 used again: 1 is the oldest
    icons_.urls_for(app(ApplicationIcons::kKept), platform_);  // pushes 1 out
    // Counted once 1 has been pushed out: 0 and 2 must add nothing to it, while 1 has to be made
    // again and costs two requests, one per size.
    const std::size_t asked = platform_.icon_requests.size();
    icons_.urls_for(app(0), platform_);
    icons_.urls_for(app(2), platform_);
    EXPECT_EQ(platform_.icon_requests.size(), asked);
    icons_.urls_for(app(1), platform_);
    EXPECT_EQ(platform_.icon_requests.size(), asked + 2);
}

}  // namespace
}  // namespace glintora
