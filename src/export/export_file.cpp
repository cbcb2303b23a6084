#include "export/export_file.h"

#include <string>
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

}  // namespace

Result<PendingExportFile> PendingExportFile::create(const std::filesystem::path& folder) {
    constexpr unsigned kMostAttempts = 1000;
    for (unsigned n = 1;; ++n) {
        std::filesystem::path path = temporary_name(folder, n);
        bool taken = false;
        auto file = DurableFile::open(path, DurableFile::Mode::create_new, &taken);
        if (file) {
            auto sink =
                std::make_unique<FileSink>(std::move(file).value(), FileSink::Sync::on_finish);
            return PendingExportFile(std::move(path), std::move(sink));
        }
        if (!taken || n >= kMostAttempts) {
            return file.error();
        }
    }
}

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
        remove_quietly(target.path);
        return Error{"Couldn't create " + path_to_utf8(target.path) + ": " + moved.message()};
    }
    published_ = true;
    (void)sync_folder(target.path.parent_path());
    return target.path;
}

}  // namespace glintora
