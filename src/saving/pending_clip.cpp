/*
 * Writes a clip under a hidden temporary name and renames it to its final name once its content is
 * finished. create() opens the folder and claims a temporary name, the caller writes through the
 * sink, and publish() finishes the sink and then renames. An object destroyed without a successful
 * publish() removes its temporary file. Files left by a program that ended too early are swept up
 * by remove_abandoned_pending_clips(), which knows them by their name and age.
 */
#include "saving/pending_clip.h"

#include <system_error>
#include <utility>
#include <vector>

#include "base/directory_listing.h"
#include "base/unicode_text.h"
#include "saving/filename.h"

namespace glintora {

// For "Clip" the attempts give ".Clip.mp4.part", then ".Clip (2).mp4.part". The leading dot and
// the ending must stay in step with the filter in remove_abandoned_pending_clips().
std::string pending_clip_name(std::string_view base, unsigned attempt) {
    std::string name = "." + std::string(base);
    if (attempt > 1) {
        name += " (" + std::to_string(attempt) + ")";
    }
    return name + ".mp4.part";
}

std::size_t remove_abandoned_pending_clips(const std::filesystem::path& folder,
                                           std::int64_t older_than_filetime) {
    const auto listed = list_directory(folder, [](const std::filesystem::path& name) {
        const std::string text = path_to_utf8(name);
        return text.size() > 1 && text.front() == '.' && text.ends_with(".mp4.part");
    });
    std::size_t removed = 0;
    // A folder that cannot be listed counts as empty, so the result is then 0.
    for (const ListedFile& file : listed.value_or(std::vector<ListedFile>{})) {
        if (file.write_filetime >= older_than_filetime) {
            continue;
        }
        std::error_code error;
        // A file that is already gone or cannot be removed is not counted, and the sweep goes on
        // with the next.
        if (std::filesystem::remove(folder / file.name, error)) {
            ++removed;
        }
    }
    return removed;
}

Result<std::unique_ptr<PendingClip>> PendingClip::create(const std::filesystem::path& folder,
                                                         std::string_view base) {
    // Created inside the open folder: a clip is never readable by a class of
    // users the folder keeps out, whatever the umask allows.
    auto opened = Folder::open(folder.empty() ? std::filesystem::path(".") : folder);
    if (!opened) {
        return opened.error();
    }
    // Bounded only so that a file system that claims every name is taken
    // cannot spin forever.
    constexpr unsigned kMaxAttempts = 100'000;
    // This number belongs to the temporary name alone; publish() counts afresh, so ".Clip
    // (2).mp4.part" can still become "Clip.mp4".
    for (unsigned attempt = 1;; ++attempt) {
        std::string temporary = pending_clip_name(base, attempt);
        bool taken = false;
        auto file = opened->create_file(path_from_utf8(temporary), DurableFile::Mode::create_new,
                                        FileAccess::shared, &taken);
        if (file) {
            auto sink =
                std::make_unique<FileSink>(std::move(file).value(), FileSink::Sync::on_finish);
            return std::unique_ptr<PendingClip>(
                new PendingClip(std::move(opened).value(), std::move(temporary), std::string(base),
                                std::move(sink)));
        }
        if (!taken || attempt >= kMaxAttempts) {
            return file.error();
        }
    }
}

PendingClip::PendingClip(Folder folder, std::string temporary, std::string base,
                         std::unique_ptr<FileSink> sink)
    : folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      base_(std::move(base)),
      sink_(std::move(sink)) {}

PendingClip::~PendingClip() {
    // After publishing, the temporary name is free again and another save may have taken it, so it
    // must not be removed here.
    if (!published_) {
        sink_.reset();  // closed before it goes
        (void)folder_.remove_tree(path_from_utf8(temporary_));
    }
}

Result<std::filesystem::path> PendingClip::publish() {
    // Finishing comes before the rename, so the final name never stands for a half-written file.
    // On failure `published_` stays false and the destructor removes the temporary file.
    if (Status finished = sink_->finish(); !finished) {
        return finished.error();
    }
    constexpr unsigned kMaxAttempts = 100'000;
    for (unsigned n = 1;; ++n) {
        const std::filesystem::path path = numbered_clip_path(folder_.path(), base_, n);
        bool taken = false;
        // The rename itself tests whether the name is free, and `taken` moves on to the next
        // number; a check beforehand would leave a gap for another save.
        Status renamed = folder_.rename_new(path_from_utf8(temporary_), path.filename(), &taken);
        if (renamed) {
            published_ = true;
            return path;
        }
        if (!taken || n >= kMaxAttempts) {
            return renamed.error();
        }
    }
}

}  // namespace glintora
