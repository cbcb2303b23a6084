/*
 * Builds log lines and appends them to one file shared by the whole process. log_line formats and
 * escapes the complete line first and takes the sink's mutex only to write it. open_log_in rotates
 * and opens the file without the mutex, then swaps it in under it. Before that, and again after
 * close_log, lines are dropped silently.
 */
#include "base/log.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "base/durable_file.h"
#include "base/os.h"

namespace glintora {
namespace {

constexpr std::int64_t kFiletimeAt1970 = 116'444'736'000'000'000;
constexpr std::int64_t kFiletimePerSecond = 10'000'000;

struct LogSink {
    std::mutex lock;
    // Guarded by `lock`; empty means there is no log.
    std::optional<os::AppendFile> file;
};

LogSink& sink() {
    // Never destroyed: threads may still log while static destructors run.
    static auto* instance = new LogSink;
    return *instance;
}

void rotate_if_large(const std::filesystem::path& log_path) {
    std::error_code error;
    // The error_code form does not throw, so a missing log, as on a first run, just skips the
    // rotation.
    const auto size = std::filesystem::file_size(log_path, error);
    // Checked only on opening, so a log can outgrow the limit during a run. The move replaces the
    // previous old log, leaving one predecessor at most.
    if (!error && size > kLogRotationBytes) {
        os::replace_file(log_path, old_log_path(log_path));
    }
}

void write_whole(os::AppendFile& file, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes; the loop drops that part and offers the rest
        // again.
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
    // Replaces ".log" and adds the missing dot: "glintora.log" becomes "glintora.log.old".
    old.replace_extension("log.old");
    return old;
}

void open_log() {
    open_log_in(settings_folder());
}

void open_log_in(const std::filesystem::path& folder) {
    (void)create_folders(folder, FileAccess::owner_only);
    const auto path = log_path_in(folder);
    // Must precede the open: a handle opened first would stay with the file that is moved aside.
    rotate_if_large(path);
    auto file = os::AppendFile::open(path);

    auto& s = sink();
    std::lock_guard guard(s.lock);
    // A failed open stores an empty optional, which also closes any earlier log.
    s.file = std::move(file);
}

void close_log() {
    auto& s = sink();
    std::lock_guard guard(s.lock);
    s.file.reset();
}

void log_line(std::string_view text) {
    // Taken before the lock, so lines from two threads can land slightly out of time order.
    const std::int64_t now = os::system_time_filetime();
    const auto line = format_log_line(now, text, os::local_date_time(now));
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
    // Rounds down: 15'000'000 units past 1970 give 1 second.
    return (filetime - kFiletimeAt1970) / kFiletimePerSecond;
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and
        // fail these comparisons.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            out += "\\x";
            // High digit first: 0x1B gives "\x1b".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // C1 controls (NEL among them) in UTF-8.
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0x0F];
        } else if (byte == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // The line and paragraph separators.
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // Skips the two trailing bytes; the loop's own step passes the first.
            i += 2;
        } else {
            out += text[i];
        }
    }
}

std::string format_log_line(std::int64_t filetime, std::string_view text,
                            std::string_view local_time) {
    auto line = "[" + std::to_string(unix_seconds_from_filetime(filetime));
    if (!local_time.empty()) {
        line += ' ';
        line += local_time;
    }
    line += "] ";
    line.reserve(line.size() + text.size() + 1);
    // One call, one line: text from outside (device names, paths, error
    // texts) can never start a line of its own.
    append_escaped(line, text);
    line.push_back('\n');
    return line;
}

}  // namespace glintora
