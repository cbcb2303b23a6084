/*
 * Carries an export from a numbered temporary file to its final name. The calls go in order:
 * create() sweeps out old leftovers and opens a free name, the caller writes through sink(),
 * finish() flushes, and publish() moves the file. Until published_ is set the object owns the
 * temporary file and its destructor deletes it, so giving up at any step needs no cleanup by the
 * caller.
 */
#include "export/export_file.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "base/durable_file.h"
#include "base/unicode_text.h"
#include "saving/filename.h"

namespace glintora {
namespace {

// Hidden (leading dot) and not ending in ".mp4", so no clip list shows it.
std::filesystem::path temporary_name(const std::filesystem::path& folder, unsigned n) {
    return folder / path_from_utf8(".export-" + std::to_string(n) + ".partial");
}

void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Only digits may stand between prefix and suffix, so the sweep deletes no file that merely looks
// similar. ".export-12.partial" matches; ".export-old.partial" does not.
bool is_temporary_name(const std::string& name) {
    constexpr std::string_view kPrefix = ".export-";
    constexpr std::string_view kSuffix = ".partial";
    // The size test demands at least one digit and keeps the length computed below from wrapping
    // around.
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view number(name.data() + kPrefix.size(),
                                  name.size() - kPrefix.size() - kSuffix.size());
    return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Exports cut off by a stopped program or a crash leave their temporary
// file. One untouched for an hour belongs to no running export.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    // An error in walking the folder just ends the sweep; it never stops the new export.
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!is_temporary_name(path_to_utf8(it->path().filename()))) {
            continue;
        }
        // A separate code, so that one entry whose time cannot be read is passed over without
        // ending the walk.
        std::error_code ignored;
        const auto written = it->last_write_time(ignored);
        if (!ignored && now - written > kStaleExportAge) {
            remove_quietly(it->path());
        }
    }
}

}  // namespace

Result<PendingExportFile> PendingExportFile::create(const std::filesystem::path& folder) {
    remove_stale_temporaries(folder);
    constexpr unsigned kMostAttempts = 1000;
    // create_new refuses an existing file, so exports running side by side each get their own
    // number.
    for (unsigned n = 1;; ++n) {
        std::filesystem::path path = temporary_name(folder, n);
        bool taken = false;
        auto file = DurableFile::open(path, DurableFile::Mode::create_new, &taken);
        if (file) {
            auto sink =
                std::make_unique<FileSink>(std::move(file).value(), FileSink::Sync::on_finish);
            return PendingExportFile(std::move(path), std::move(sink));
        }
        // Only a taken name is worth another number. Any other failure would repeat, so it is
        // returned at once.
        if (!taken || n >= kMostAttempts) {
            return file.error();
        }
    }
}

// The moved-from object is marked published so that its destructor leaves the file to the new
// owner.
PendingExportFile::PendingExportFile(PendingExportFile&& other) noexcept
    : temporary_(std::move(other.temporary_)),
      sink_(std::move(other.sink_)),
      published_(std::exchange(other.published_, true)) {}

PendingExportFile::~PendingExportFile() {
    if (published_) {
        return;
    }
    sink_.reset();  // closes the file first: Windows removes no open file
    remove_quietly(temporary_);
}

// Must succeed before publish(), which does not flush the buffer itself.
Status PendingExportFile::finish() {
    return sink_->finish();
}

Result<std::filesystem::path> PendingExportFile::publish(const std::filesystem::path& source,
                                                         std::optional<std::string_view> name) {
    // Creating the name exclusively claims it even against another program
    // writing there now; the finished file then replaces the empty claim.
    auto claimed = create_export_file(source, name);
    if (auto* failure = std::get_if<CreateFileError>(&claimed)) {
        return Error{"Couldn't create " + path_to_utf8(failure->path) + ": " + failure->error};
    }
    CreatedFile& target = std::get<CreatedFile>(claimed);
    (void)target.file.close();
    if (Status moved = replace_entry(temporary_, target.path); !moved) {
        // Without this the empty claim would stay in the folder as a clip of zero bytes. The
        // temporary file is left to the destructor.
        remove_quietly(target.path);
        return Error{"Couldn't create " + path_to_utf8(target.path) + ": " + moved.message()};
    }
    // Set only after the move has succeeded, as from here on there is no temporary file to remove.
    published_ = true;
    (void)sync_folder(target.path.parent_path());
    return target.path;
}

}  // namespace glintora
