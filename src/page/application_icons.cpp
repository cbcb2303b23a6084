/*
 * Turns an application's icon into PNG data: addresses and keeps the results in a small list that
 * is searched from end to end. A lookup that matches a kept entry only refreshes its use count. A
 * miss asks the platform for the picture, fits it to size, encodes it and stores the entry, first
 * dropping the least recently used one when the list is full.
 */
#include "page/application_icons.h"

#include <algorithm>
#include <string>

#include "media/icon_image.h"

namespace glintora {
namespace {

// Three bytes become four digits and a shorter tail is padded with '=': "Man" gives "TWFu", "Ma"
// gives "TWE=" and "M" gives "TQ==".
std::string base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to uint8_t comes first because char may be signed: a byte of 0x80 or more would
        // otherwise widen with its upper bits set and spoil its neighbours.
        const std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16 |
                                std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += kDigits[v >> 6 & 63];
        out += kDigits[v & 63];
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        std::uint32_t v = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
        if (left == 2) {
            v |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
        }
        out += kDigits[v >> 18 & 63];
        out += kDigits[v >> 12 & 63];
        out += left == 2 ? kDigits[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// The platform's picture at `size` a side as a data: address; empty where
// it has none or hands over a broken one.
std::string icon_url(const AudioApplication& app, std::uint32_t size, PlatformQueries& platform) {
    const auto picture = platform.application_icon(app, size);
    if (!picture) {
        return {};
    }
    const auto fitted = fit_icon(*picture, size);
    if (!fitted) {
        return {};
    }
    const std::string png = encode_icon_png(*fitted);
    // Without this test an encoder that returned nothing would yield a bare prefix, which urls_for
    // would take for an icon.
    return png.empty() ? std::string() : png_data_url(png);
}

}  // namespace

std::string png_data_url(std::string_view png) {
    return "data:image/png;base64," + base64(png);
}

bool is_plain_icon_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name.front() == '.') {
        return false;
    }
    return std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == '+';
    });
}

// The reference points into `entries_`, so it holds only until the next call: a miss may erase an
// entry or move the whole vector.
const ApplicationIconUrls& ApplicationIcons::urls_for(const AudioApplication& app,
                                                      PlatformQueries& platform) {
    ++uses_;
    // Both fields must match, so an application that changes its icon misses here and gets a new
    // entry with a new key.
    const auto found = std::ranges::find_if(entries_, [&](const Entry& entry) {
        return entry.identity == app.identity && entry.icon == app.icon;
    });
    if (found != entries_.end()) {
        found->last_used = uses_;
        return found->urls;
    }
    Entry entry{app.identity, app.icon, {}, uses_};
    if (!app.icon.empty()) {
        entry.urls.normal = icon_url(app, kApplicationIconPixels, platform);
        // The double size is asked for only once the normal one exists. It may still come back
        // empty while `key` is set.
        if (!entry.urls.normal.empty()) {
            entry.urls.doubled = icon_url(app, 2 * kApplicationIconPixels, platform);
            entry.urls.key = "i" + std::to_string(++made_);
        }
    }
    // Evicting before the insertion keeps the list at kKept or fewer. `uses_` grows with each
    // call, so no two entries tie for the oldest.
    if (entries_.size() >= kKept) {
        entries_.erase(std::ranges::min_element(entries_, {}, &Entry::last_used));
    }
    entries_.push_back(std::move(entry));
    return entries_.back().urls;
}

}  // namespace glintora
