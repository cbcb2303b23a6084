/*
 * Puts the application's name before a clip's date and time, falling back to the plain dated name
 * when the naming or the name does not allow it.
 */
#include "saving/app_clip_name.h"

#include "base/unicode_text.h"
#include "saving/settings.h"

namespace glintora {

std::string clip_base_name_for(std::string_view naming, std::string_view app,
                               const LocalTime& time) {
    const std::string dated = clip_base_name(time);
    if (naming != kNamingApp) {
        return dated;
    }
    // Cut as code points, so a multi-byte character is never split.
    std::u32string cut = decode_utf8(app);
    if (cut.size() > kMaxAppNameLength) {
        cut.resize(kMaxAppNameLength);
    }
    const std::optional<std::string> name = sanitize_clip_name(encode_utf8(cut));
    if (!name) {
        return dated;
    }
    // The stamp after the "Glintora " of the dated name.
    const std::string stamp = dated.substr(dated.find(' ') + 1);
    // The sanitised name's last four characters are left off before the stamp is added.
    return name->substr(0, name->size() - 4) + " " + stamp;
}

}  // namespace glintora
