// glintora-tool record --seconds N [--config FILE]: records with the
// settings for N seconds through the program's own recorder, saves a clip
// and prints its path (or the save's error text, exiting with 1).
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "commands.h"
#include "saving/save_result.h"
#include "saving/settings.h"
#include "saving/waiting_save_poster.h"

namespace glintora::tool {
namespace {

constexpr const char* kUsage = "usage: record --seconds N [--config FILE]";
// Longer than any replay the settings allow; a sanity bound on the argument.
constexpr long kMaxRecordSeconds = 24 * 60 * 60;

std::optional<long> parse_seconds(const std::string& text) {
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long value = std::stol(text);
    if (value < 1 || value > kMaxRecordSeconds) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int run_record(const Args& args) {
    std::optional<long> seconds;
    std::filesystem::path file = config_path();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = parse_seconds(args[++i]);
            if (!seconds) {
                return fail("record", "--seconds takes a whole number from 1 to " +
                                          std::to_string(kMaxRecordSeconds));
            }
        } else if (args[i] == "--config" && i + 1 < args.size()) {
            file = path_from_utf8(args[++i]);
        } else {
            return refuse("record", "unexpected argument '" + args[i] + "' (" + kUsage + ")");
        }
    }
    if (!seconds) {
        return fail("record", std::string("--seconds is required (") + kUsage + ")");
    }
    const ConfigLoad load = read_config_file(file);
    if (load.log_message) {
        return fail("record", *load.log_message);
    }
    const Config& config = load.config;

    auto recorder = Recorder::start(config, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(*seconds));
    std::fprintf(stderr, "%s\n", recorder->status_text().c_str());
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config, poster);
    std::unique_ptr<SaveResult> result = poster->wait();
    recorder->stop();
    if (!*result) {
        return fail("record", result->message());
    }
    std::printf("%s\n", glintora::path_to_utf8(**result).c_str());
    return 0;
}

}  // namespace glintora::tool
