/*
 * Carries out the page's requests about clips and the folder they are in. A request that names a
 * clip has the name resolved to a path first and ends with one fixed message if that fails, before
 * any file is read or changed. The work is then left to the clip details, the per-source files or
 * the desktop shell, and a failure comes back as text for the page. No state is kept here: the
 * list and its details are read again for each request.
 */
#include "page/clip_commands.h"

#include <system_error>

#include "base/durable_file.h"
#include "base/folder.h"
#include "base/unicode_text.h"
#include "base/utf8_text.h"
#include "page/clip_paths.h"
#include "page/page_messages.h"
#include "saving/clip_info.h"
#include "saving/filename.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

// Shared by the commands that take a clip's name, so the page sees the same text whichever one
// refused it.
constexpr const char* kInvalidClipName = "Invalid clip name";

// "name" of the request when it is a string, else the empty name.
std::string_view clip_name(const nlohmann::json& request) {
    if (request.is_object()) {
        const auto it = request.find("name");
        if (it != request.end() && it->is_string()) {
            // The view points into the request's own string, so the request must outlive it.
            return it->get_ref<const std::string&>();
        }
    }
    return {};
}

}  // namespace

// Writes the JSON directly, with each object's keys in alphabetical order. `details` is matched to
// `clips` by index and may be shorter: a clip without details is written as not kept. "app" and
// "markers" are left out when empty, so a plain clip gives
// {"keep":false,"modified":5,"name":"a.mp4","size":7}.
std::string encode_clip_list(const std::vector<ClipEntry>& clips,
                             const std::vector<ClipInfo>& details) {
    std::string out;
    // An estimate for each clip plus the two brackets; longer entries just make the string grow.
    out.reserve(clips.size() * 96 + 2);
    out += '[';
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const ClipEntry& clip = clips[i];
        // More than the opening bracket means that an object has already been written.
        if (out.size() > 1) {
            out += ',';
        }
        const ClipInfo* info = i < details.size() ? &details[i] : nullptr;
        if (info != nullptr && !info->app.empty()) {
            out += "{\"app\":";
            append_json_string(out, info->app);
            out += ",\"keep\":";
        } else {
            out += "{\"keep\":";
        }
        out += info != nullptr && info->keep ? "true" : "false";
        if (info != nullptr && !info->markers_ms.empty()) {
            out += ",\"markers\":[";
            for (std::size_t m = 0; m < info->markers_ms.size(); ++m) {
                out += (m == 0 ? "" : ",") + std::to_string(info->markers_ms[m]);
            }
            out += ']';
        }
        out += ",\"modified\":";
        out += std::to_string(clip.modified);
        out += ",\"name\":";
        append_json_string(out, clip.name);
        out += ",\"size\":";
        out += std::to_string(clip.size);
        out += '}';
    }
    out += ']';
    return out;
}

CommandResult set_keep_command(const nlohmann::json& request, AppServices& services) {
    const auto path = resolve_clip_path(services.clips_folder, clip_name(request));
    if (!path) {
        return CommandResult::fail(kInvalidClipName);
    }
    // A number or a string is refused rather than converted, so 1 and "true" leave the clip's mark
    // as it was.
    const auto keep = request.find("keep");
    if (keep == request.end() || !keep->is_boolean()) {
        return CommandResult::fail("keep must be true or false");
    }
    // The stored details are read and written back whole. Writing a fresh ClipInfo with just
    // `keep` would lose the clip's application and markers.
    ClipInfo info = read_clip_info(*path);
    info.keep = keep->get<bool>();
    if (Status written = write_clip_info(*path, info); !written) {
        return CommandResult::fail("Couldn't keep the clip: " + written.message());
    }
    return CommandResult::ok();
}

// The stem and the file name are encoded separately and the slashes added afterwards, so those
// separators are not themselves encoded.
std::string per_source_url(std::string_view clip_stem, std::string_view file) {
    return std::string(kSidecarRootName) + "/" + percent_encode(clip_stem) + "/" +
           percent_encode(file);
}

CommandResult list_clips_command(const AppState& state) {
    const std::filesystem::path folder = clips_dir(state.config);
    const std::vector<ClipEntry> clips = list_clips(folder);
    std::vector<ClipInfo> details;
    details.reserve(clips.size());
    // One entry is added for each clip, in the listing's order, because encode_clip_list pairs the
    // two by index. Skipping a clip here would give the later ones their neighbours' details.
    for (const ClipEntry& clip : clips) {
        details.push_back(read_clip_info(folder / path_from_utf8(clip.name)));
    }
    return CommandResult::ok_encoded(encode_clip_list(clips, details));
}

CommandResult show_clip_command(const nlohmann::json& request, AppServices& services) {
    const auto path = resolve_clip_path(services.clips_folder, clip_name(request));
    if (!path) {
        return CommandResult::fail(kInvalidClipName);
    }
    if (auto shown = services.shell.show_in_folder(*path); !shown) {
        return CommandResult::fail("Couldn't show the clip: " + shown.message());
    }
    return CommandResult::ok();
}

CommandResult delete_clip_command(const nlohmann::json& request, AppServices& services) {
    const auto path = resolve_clip_path(services.clips_folder, clip_name(request));
    if (!path) {
        return CommandResult::fail(kInvalidClipName);
    }
    // The shell reports 0 for success here, unlike the other shell calls. The clip goes first: if
    // the trash refuses it, the command ends with its per-source audio still in place.
    if (const int code = services.shell.move_to_trash(*path); code != 0) {
        return CommandResult::fail("Couldn't delete the clip (error " + std::to_string(code) +
                                   ").");
    }
    // The per-source audio goes for good; most clips have none. A link at
    // ".glintora" or the clip's folder is never descended through.
    if (auto clips = Folder::open(path->parent_path())) {
        // If this folder cannot be opened, or the removal fails, the command still succeeds, since
        // the clip itself has already gone to the trash.
        if (auto root = clips->child(path_from_utf8(kSidecarRootName), false, FileAccess::shared)) {
            (void)root->remove_tree(path_from_utf8(file_stem(*path)));
        }
    }
    return CommandResult::ok();
}

CommandResult clip_audio_command(const nlohmann::json& request, AppServices& services) {
    const auto path = resolve_clip_path(services.clips_folder, clip_name(request));
    if (!path) {
        return CommandResult::fail(kInvalidClipName);
    }
    // Stays an empty array when the clip has no readable sidecar, which the page receives as a
    // success and not as an error.
    nlohmann::json sources = nlohmann::json::array();
    if (const auto sidecar = read_sidecar(*path)) {
        const std::string stem = utf8_lossy(file_stem(*path));
        for (const auto& source : sidecar->sources) {
            // The offset is divided down to a fraction: an `offset_hns` of 5,000,000 goes out as
            // 0.5.
            sources.push_back({{"name", source.name},
                               {"url", per_source_url(stem, source.file)},
                               {"offset", static_cast<double>(source.offset_hns) / 10'000'000.0},
                               {"inMix", source.in_mix}});
        }
    }
    return CommandResult::ok({{"sources", std::move(sources)}});
}

CommandResult open_folder_command(const AppState& state, AppServices& services) {
    // The folder is created before it is opened, as it may not exist yet. The result of creating
    // it is dropped, so the page hears only of a failure to open it.
    const auto folder = clips_dir(state.config);
    (void)create_folders(folder);
    if (auto opened = services.shell.open_folder(folder); !opened) {
        return CommandResult::fail("Couldn't open the clips folder: " + opened.message());
    }
    return CommandResult::ok();
}

CommandResult open_log_command(AppServices& services) {
    // The path comes from the services and not from the request, so the page cannot choose which
    // file is opened.
    if (auto opened = services.shell.open_text_file(services.log_file); !opened) {
        return CommandResult::fail("Couldn't open the log file: " + opened.message());
    }
    return CommandResult::ok();
}

CommandResult pick_folder_command(const AppState& state, AppServices& services) {
    // The dialog is given the current clips folder, and the choice is only returned, not stored in
    // the settings. When no folder is picked the answer is a success without a value, which the
    // page must tell apart from a path.
    if (auto folder = services.shell.pick_folder(clips_dir(state.config))) {
        // A path may hold text that is not valid UTF-8, which JSON cannot carry, hence the lossy
        // conversion.
        return CommandResult::ok(utf8_lossy(*folder));
    }
    return CommandResult::ok();
}

}  // namespace glintora
