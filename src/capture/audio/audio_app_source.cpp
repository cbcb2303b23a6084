/*
 * Composes and splits application source ids, and picks the streams or processes that belong to an
 * application. The pickers work only on the lists they are given and keep no state. They all
 * compare through same_app_identity, so ASCII case is ignored and an empty identity matches
 * nothing.
 */
#include "capture/audio/audio_app_source.h"

#include <algorithm>

namespace glintora {

// The result points into `id` and lives no longer than its text. It is empty when neither prefix
// fits, and does not tell which prefix was found.
std::string_view app_identity(std::string_view id) {
    if (id.starts_with(kAppSourcePrefix)) {
        return id.substr(kAppSourcePrefix.size());
    }
    if (id.starts_with(kAppExceptSourcePrefix)) {
        return id.substr(kAppExceptSourcePrefix.size());
    }
    return {};
}

std::string app_source_id(std::string_view identity, bool except) {
    return std::string(except ? kAppExceptSourcePrefix : kAppSourcePrefix) + std::string(identity);
}

bool same_app_identity(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    // The size check must come before std::equal, which reads as many characters from `b` as `a`
    // has. Only A to Z are folded, so "Player.EXE" equals "player.exe" while other bytes must
    // match exactly.
    return !a.empty() && a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

std::string stream_identity(std::string_view process_binary, std::string_view application_name) {
    // The application name counts only when the binary is empty; if both are empty, the stream
    // matches no application.
    return std::string(!process_binary.empty() ? process_binary : application_name);
}

std::optional<std::uint32_t> chosen_app_stream(std::span<const AppStream> streams,
                                               std::string_view identity) {
    std::optional<std::uint32_t> chosen;
    for (const auto& stream : streams) {
        // The highest index wins whatever the list order: matches at 40, 57 and 51 give 57.
        if (same_app_identity(stream.identity, identity) && (!chosen || stream.index > *chosen)) {
            chosen = stream.index;
        }
    }
    return chosen;
}

std::vector<std::uint32_t> everything_except_streams(std::span<const AppStream> streams,
                                                     std::string_view excluded,
                                                     std::uint32_t own_process) {
    std::vector<std::uint32_t> chosen;
    for (const auto& stream : streams) {
        // An `own_process` of 0 turns this test off. Otherwise it covers the process itself and
        // its direct children, but not deeper descendants.
        const bool own =
            own_process != 0 && (stream.process == own_process || stream.parent == own_process);
        if (!own && !stream.from_server && !stream.linked &&
            !same_app_identity(stream.identity, excluded)) {
            chosen.push_back(stream.index);
        }
    }
    return chosen;
}

std::optional<std::uint32_t> chosen_app_process(std::span<const AppProcess> processes,
                                                std::string_view identity) {
    // Tells whether a process id belongs to the same application, so that children can be passed
    // over for their parent.
    const auto is_app = [&](std::uint32_t id) {
        return std::ranges::any_of(processes, [&](const AppProcess& p) {
            return p.id == id && same_app_identity(p.identity, identity);
        });
    };
    for (const auto& process : processes) {
        // Finds the top of the application's process tree: if 120 has parent 100 and both match,
        // 120 is skipped and 100 is returned, provided its own parent does not match. A process
        // listed as its own parent counts as a top, since it would otherwise rule itself out. With
        // several such trees, the first in the list wins.
        if (same_app_identity(process.identity, identity) &&
            (process.parent == process.id || !is_app(process.parent))) {
            return process.id;
        }
    }
    return std::nullopt;
}

std::string process_loopback_unsupported_message(std::uint32_t build) {
    return "recording an application needs Windows 10 build " +
           std::to_string(kProcessLoopbackBuild) + " or later (this is build " +
           std::to_string(build) + ")";
}

std::string waiting_log_line(std::string_view name, std::string_view identity) {
    return "audio '" + std::string(name) + "': waiting for " + std::string(identity);
}

}  // namespace glintora
