// Application sources: one application's sound ("app:{identity}") or
// everything but it ("app-except:{identity}"), by a stable identity (the
// executable's file name, or on Linux the stream's process binary and then
// its application name), not by a process id, so a source survives the
// application being restarted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace glintora {

inline constexpr std::string_view kAppSourcePrefix = "app:";
inline constexpr std::string_view kAppExceptSourcePrefix = "app-except:";

// The identity in an application source's id; empty for any other id.
std::string_view app_identity(std::string_view id);
// "app:{identity}" or "app-except:{identity}".
std::string app_source_id(std::string_view identity, bool except);

// Identities compare without regard to ASCII case: Windows file names do,
// and a binary's name differs from its application name mostly by case.
bool same_app_identity(std::string_view a, std::string_view b);

// The identity of a playing stream: its process binary, else its
// application name; empty when it has neither.
std::string stream_identity(std::string_view process_binary, std::string_view application_name);

// One application's stream as the sound system lists it.
struct AppStream {
    std::uint32_t index = 0;  // the system's id, higher for newer streams
    std::string identity;
    std::uint32_t process = 0;  // the playing process's id; 0 when not given
    std::uint32_t parent = 0;   // that process's parent; 0 when unknown
    // Made by the sound server itself (a loopback, a combined or tunnelled
    // sink), not by an application.
    bool from_server = false;
    // One side of a node pair that plays what its other side captures (a
    // loopback or filter made outside the server's modules).
    bool linked = false;
};

// The stream an application source records: the newest of the
// application's streams (a game that restarts its sound replaces its
// stream), absent while the application plays nothing.
std::optional<std::uint32_t> chosen_app_stream(std::span<const AppStream> streams,
                                               std::string_view identity);

// The streams "everything except {identity}" records, in listing order:
// every stream but the application's, those of `own_process` and its
// children (the window's clip player) and those that pass other streams'
// sound on (recorded as well, they would be heard twice, the excluded
// application's among them).
std::vector<std::uint32_t> everything_except_streams(std::span<const AppStream> streams,
                                                     std::string_view excluded,
                                                     std::uint32_t own_process);

// One running process, for systems that capture a process tree's sound.
struct AppProcess {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::string identity;  // the executable's file name
};

// The process whose tree an application source records: a process of the
// application whose parent is not one (the tree's root; the first such
// in the list), absent while none runs.
std::optional<std::uint32_t> chosen_app_process(std::span<const AppProcess> processes,
                                                std::string_view identity);

// Capturing one process tree's sound exists from this Windows build on.
inline constexpr std::uint32_t kProcessLoopbackBuild = 20348;
// Why an application source is silent on an older build.
std::string process_loopback_unsupported_message(std::uint32_t build);

// "audio '{name}': waiting for {identity}".
std::string waiting_log_line(std::string_view name, std::string_view identity);

}  // namespace glintora
