/*
 * Turns times, typed text and source paths into file names, and finds or creates the first one
 * free in a folder. The naming routes end in two strings: the name to try first, and the base that
 * numbered names are built from. candidate() joins them for a number n; first_free() only asks
 * whether that path exists, while create_first_free() lets the creation itself decide. No state is
 * kept between calls.
 */
#include "saving/filename.h"

#include <array>
#include <cstdio>
#include <system_error>

#include "base/folder.h"
#include "base/unicode_text.h"

namespace glintora {
namespace {

constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
// Counted in code points, not bytes, and without the ".mp4" added at the end.
constexpr std::size_t kMaxNameLength = 150;

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Folds A to Z alone and leaves other letters as they are, so the result does not depend on the
// locale.
char32_t ascii_lower(char32_t c) {
    return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

bool equals_ignoring_ascii_case(std::u32string_view a, std::u32string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Windows keeps these names for devices in any letter case. The numbered ones run from 1 to 9, so
// "com1" matches while "com0" and "com10" do not.
bool is_reserved_device_name(std::u32string_view name) {
    static constexpr std::array<std::u32string_view, 4> kPlain = {U"con", U"prn", U"aux", U"nul"};
    for (auto reserved : kPlain) {
        if (equals_ignoring_ascii_case(name, reserved)) {
            return true;
        }
    }
    if (name.size() == 4 && name[3] >= U'1' && name[3] <= U'9') {
        const auto prefix = name.substr(0, 3);
        return equals_ignoring_ascii_case(prefix, U"com") ||
               equals_ignoring_ascii_case(prefix, U"lpt");
    }
    return false;
}

bool entry_exists(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A failed query counts as free: creating the file reports the real error.
    return !error && status.type() != std::filesystem::file_type::not_found;
}

// The n-th candidate: `first` for n = 1, then "{base} ({n}).mp4".
std::filesystem::path candidate(const std::filesystem::path& folder, const std::string& first,
                                const std::string& base, unsigned n) {
    if (n == 1) {
        return folder / path_from_utf8(first);
    }
    return folder / path_from_utf8(base + " (" + std::to_string(n) + ").mp4");
}

std::filesystem::path first_free(const std::filesystem::path& folder, const std::string& first,
                                 const std::string& base) {
    for (unsigned n = 1;; ++n) {
        auto path = candidate(folder, first, base, n);
        if (!entry_exists(path)) {
            return path;
        }
    }
}

std::variant<CreatedFile, CreateFileError> create_first_free(const std::filesystem::path& folder,
                                                             const std::string& first,
                                                             const std::string& base) {
    // Bounded only so that a file system that claims every name is taken
    // cannot spin forever.
    constexpr unsigned kMaxAttempts = 100'000;
    // Created inside the open folder: a clip is never readable by a class of
    // users the folder keeps out, whatever the umask allows.
    auto opened = Folder::open(folder.empty() ? std::filesystem::path(".") : folder);
    if (!opened) {
        return CreateFileError{candidate(folder, first, base, 1), opened.message()};
    }
    for (unsigned n = 1;; ++n) {
        // The full path is for the caller; creation gets only the last component, which is looked
        // up inside the opened folder.
        auto path = candidate(folder, first, base, n);
        bool taken = false;
        auto file = opened->create_file(path.filename(), DurableFile::Mode::create_new,
                                        FileAccess::shared, &taken);
        if (file) {
            return CreatedFile{std::move(path), std::move(file.value())};
        }
        // Only a taken name is worth another number. Any other failure would repeat for the next
        // name, so it is returned at once with the path that was tried.
        if (!taken || n >= kMaxAttempts) {
            return CreateFileError{std::move(path), file.message()};
        }
    }
}

// `first` is a whole file name, `base` the text before " (n).mp4": "holiday.mp4" with "holiday"
// leads to "holiday (2).mp4" on a collision.
struct ExportName {
    std::string first;
    std::string base;
};

// Both export_path() and create_export_file() take their names from here, so they walk the same
// candidates.
ExportName export_name(const std::filesystem::path& source,
                       std::optional<std::string_view> user_text) {
    std::optional<std::string> name;
    if (user_text) {
        name = sanitize_clip_name(*user_text);
    }
    // Reached without a name both when no text was given and when sanitizing left nothing of it.
    if (!name) {
        // A source path that ends in a separator has no file name; the export is then called "clip
        // (edit).mp4".
        std::string stem = source.has_filename() ? file_stem(source) : std::string();
        name = (stem.empty() ? std::string("clip") : stem) + " (edit).mp4";
    }
    std::string base = *name;
    constexpr std::string_view kSuffix = ".mp4";
    // Repeats because typed text can keep an inner extension: "a.mp4.mp4" loses one ending and
    // gains one in sanitizing, and here comes down to "a", so the second candidate is "a (2).mp4".
    while (base.size() >= kSuffix.size() && base.ends_with(kSuffix)) {
        base.resize(base.size() - kSuffix.size());
    }
    return {std::move(*name), std::move(base)};
}

}  // namespace

// Hyphens stand in the time because a colon is not allowed in Windows file names, and padded
// fields make names sort by time. The buffer holds even fields of 65535: 9 + 6 * 5 + 5 = 44
// characters and the terminator.
std::string clip_base_name(const LocalTime& time) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Glintora %04u-%02u-%02u %02u-%02u-%02u",
                  unsigned{time.year}, unsigned{time.month}, unsigned{time.day},
                  unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
    return buffer;
}

std::filesystem::path unique_clip_path(const std::filesystem::path& folder, std::string_view base) {
    const std::string base_text(base);
    return first_free(folder, base_text + ".mp4", base_text);
}

std::filesystem::path numbered_clip_path(const std::filesystem::path& folder, std::string_view base,
                                         unsigned n) {
    const std::string base_text(base);
    return candidate(folder, base_text + ".mp4", base_text, n);
}

// The order of steps matters, as each can expose work for the next. " My: clip?.mp4" is trimmed,
// its colon and question mark become spaces, runs of spaces shrink to give "My clip .mp4", the
// extension goes, then the space before it, and the result is "My clip.mp4".
std::optional<std::string> sanitize_clip_name(std::string_view text) {
    std::u32string name(trim_whitespace(std::u32string_view(decode_utf8(text))));
    for (char32_t& c : name) {
        if (is_control(c) || kForbidden.find(c) != std::u32string_view::npos) {
            c = U' ';
        }
    }
    std::u32string single_spaced;
    single_spaced.reserve(name.size());
    for (char32_t c : name) {
        if (!(c == U' ' && !single_spaced.empty() && single_spaced.back() == U' ')) {
            single_spaced.push_back(c);
        }
    }
    name = trim_whitespace(std::u32string_view(single_spaced));
    // Compared without case, so that "Clip.MP4" does not end up as "Clip.MP4.mp4".
    if (name.size() >= 4 &&
        equals_ignoring_ascii_case(std::u32string_view(name).substr(name.size() - 4), U".mp4")) {
        name.resize(name.size() - 4);
    }
    // One loop for both characters, since they can alternate: "a. ." becomes "a". Text of dots
    // alone ends up empty and is refused below.
    while (!name.empty() && (name.back() == U'.' || name.back() == U' ')) {
        name.pop_back();
    }
    name = trim_whitespace(std::u32string_view(name));
    if (name.empty()) {
        return std::nullopt;
    }
    // Tested once the extension is off, because Windows treats "con.mp4" as the device too; it
    // becomes "con clip.mp4".
    if (is_reserved_device_name(name)) {
        name += U" clip";
    }
    if (name.size() > kMaxNameLength) {
        name.resize(kMaxNameLength);
    }
    // The cut to the maximum length can fall just after a space, which would then stand before
    // ".mp4".
    while (!name.empty() && is_unicode_whitespace(name.back())) {
        name.pop_back();
    }
    return encode_utf8(name) + ".mp4";
}

std::filesystem::path export_path(const std::filesystem::path& source,
                                  std::optional<std::string_view> user_text) {
    const auto [first, base] = export_name(source, user_text);
    return first_free(source.parent_path(), first, base);
}

// Cuts at the last dot only, so "a.b.mp4" gives "a.b". A dot in first place starts a hidden name
// rather than an extension, and ".." is returned early because cutting it would leave ".".
std::string file_stem(const std::filesystem::path& path) {
    const std::string name = path_to_utf8(path.filename());
    if (name == "..") {
        return name;
    }
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name.substr(0, dot);
}

std::variant<CreatedFile, CreateFileError> create_clip_file(const std::filesystem::path& folder,
                                                            std::string_view base) {
    const std::string base_text(base);
    return create_first_free(folder, base_text + ".mp4", base_text);
}

std::variant<CreatedFile, CreateFileError> create_export_file(
    const std::filesystem::path& source, std::optional<std::string_view> user_text) {
    const auto [first, base] = export_name(source, user_text);
    return create_first_free(source.parent_path(), first, base);
}

}  // namespace glintora
