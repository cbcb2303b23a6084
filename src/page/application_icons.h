// The icons of the Audio page's application rows. The page never names a
// file: it gets each playing application's icon in the list itself, as PNG
// data: addresses that the host made from what the desktop gave for that
// application. Each is made once per application and icon and kept, as the
// list is asked for again every two seconds; each also has a key, so that a
// page that already holds an icon is sent only its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "page/app_services.h"

namespace glintora {

// The row's icon size in CSS pixels; it is also made at twice the size for
// high-density screens.
inline constexpr std::uint32_t kApplicationIconPixels = 24;

struct ApplicationIconUrls {
    std::string normal;   // kApplicationIconPixels a side; empty: no icon
    std::string doubled;  // twice that; empty: no icon
    // Names these pictures for the page: never the same for two different
    // pictures in one run of the program, so a changed icon has a new key.
    // Empty when there is no icon.
    std::string key;
};

// "data:image/png;base64,..." for the file `png`.
std::string png_data_url(std::string_view png);

// True for a name an icon theme may be asked for: letters, digits and
// ". _ - +" only, not starting with a dot, at most 255 bytes. Anything else
// (a path, a hidden or parent folder, control characters) is another
// program's text that must not choose which file is read.
bool is_plain_icon_name(std::string_view name);

class ApplicationIcons {
  public:
    // The most applications kept; the one unused longest goes first.
    static constexpr std::size_t kKept = 64;

    // `app`'s icon, asked of `platform` the first time this application and
    // icon are seen and kept (also when there is none).
    const ApplicationIconUrls& urls_for(const AudioApplication& app, PlatformQueries& platform);

  private:
    struct Entry {
        std::string identity;
        std::string icon;
        ApplicationIconUrls urls;
        std::uint64_t last_used = 0;
    };

    std::vector<Entry> entries_;
    std::uint64_t uses_ = 0;
    std::uint64_t made_ = 0;  // icons made, for their keys
};

}  // namespace glintora
