#include "base/log.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "base/os.h"

namespace glintora {
namespace {

constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
constexpr std::int64_t kFiletimePerSecond = 10'000'000;

struct LogSink {
    std::mutex lock;
    std::optional<os::AppendFile> file;
};

LogSink& sink() {
    // Never destroyed: threads may still log while static destructors run.
    static auto* instance = new LogSink;
    return *instance;
}

void rotate_if_large(const std::filesystem::path& log_path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(log_path, error);
    if (!error && size > kLogRotationBytes) {
        os::replace_file(log_path, old_log_path(log_path));
    }
}

void write_whole(os::AppendFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto outcome = file.write_some(bytes.data(), bytes.size());
        if (outcome.interrupted) {
            continue;
        }
        if (outcome.written == 0) {
            return;  // the rest of this line is lost; later lines try again
        }
        bytes.remove_prefix(outcome.written);
    }
}

}  // namespace

std::filesystem::path settings_folder() {
    return os::settings_base_folder() / "Glintora";
}

std::filesystem::path log_path_in(const std::filesystem::path& folder) {
    return folder / "glintora.log";
}

std::filesystem::path old_log_path(const std::filesystem::path& log_path) {
    auto old = log_path;
    old.replace_extension("log.old");
    return old;
}

void open_log() {
    open_log_in(settings_folder());
}

void open_log_in(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto path = log_path_in(folder);
    rotate_if_large(path);
    auto file = os::AppendFile::open(path);

    auto& s = sink();
    std::lock_guard guard(s.lock);
    s.file = std::move(file);
}

void close_log() {
    auto& s = sink();
    std::lock_guard guard(s.lock);
    s.file.reset();
}

void log_line(std::string_view text) {
    const auto line = format_log_line(os::system_time_filetime(), text);
    auto& s = sink();
    std::lock_guard guard(s.lock);
    if (s.file) {
        write_whole(*s.file, line);
    }
}

std::int64_t unix_seconds_from_filetime(std::int64_t filetime) {
    if (filetime <= kFiletimeAt1970) {
        return 0;
    }
    return (filetime - kFiletimeAt1970) / kFiletimePerSecond;
}

std::string format_log_line(std::int64_t filetime, std::string_view text) {
    auto line = "[" + std::to_string(unix_seconds_from_filetime(filetime)) + "] ";
    line.reserve(line.size() + text.size() + 1);
    line.append(text);
    line.push_back('\n');
    return line;
}

}  // namespace glintora
