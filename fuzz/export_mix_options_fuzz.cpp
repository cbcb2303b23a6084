// The command line's mix options from arbitrary bytes: "{--volume value}\n
// {--volume value}\n...{--mix value}" (the last line is the mix). Whatever
// the text, an accepted gain is a finite number from 0 to 4, and a choice
// applied to a clip either sets one gain and one mix flag per source of it,
// or fails and leaves the job as it was.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "page/export_mix_options.h"

namespace {

using namespace glintora;

[[noreturn]] void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

void check_applied(const ExportMixChoice& choice, const std::vector<std::string>& sources) {
    ExportJob job;
    job.in_mix = {true};
    const ExportJob before = job;
    const Status applied = apply_mix_choice(choice, sources, job);
    if (!applied) {
        if (applied.message().empty() || job.volumes != before.volumes ||
            job.in_mix != before.in_mix) {
            fail("a refusal without a message, or one that changed the job");
        }
        return;
    }
    const std::size_t count = sources.empty() ? 1 : sources.size();
    if (!choice.volumes.empty() && job.volumes.size() != count) {
        fail("not one gain per source");
    }
    if (choice.volumes.empty() && !job.volumes.empty()) {
        fail("gains nobody asked for");
    }
    if (choice.mix && job.in_mix.size() != sources.size()) {
        fail("not one mix flag per source");
    }
    for (const float gain : job.volumes) {
        if (!(gain >= 0.0f && gain <= kLargestExportGain)) {
            fail("a gain outside the export's range");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string_view::npos) {
            break;
        }
        from = end + 1;
    }
    ExportMixChoice choice;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        auto volume = parse_source_volume(lines[i]);
        if (!volume) {
            if (volume.message().empty()) {
                fail("a refused gain without a message");
            }
            continue;
        }
        if (volume->source == 0 || !std::isfinite(volume->gain) || volume->gain < 0.0f ||
            volume->gain > kLargestExportGain || std::signbit(volume->gain)) {
            fail("an accepted gain outside the export's range");
        }
        choice.volumes.push_back(*volume);
    }
    if (auto mix = parse_mix_sources(lines.back())) {
        for (const std::size_t source : *mix) {
            if (source == 0) {
                fail("source 0 in the mix");
            }
        }
        choice.mix = std::move(mix).value();
    } else if (mix.message().empty()) {
        fail("a refused mix without a message");
    }
    check_applied(choice, {});
    check_applied(choice, {"Game", "Mic"});
    check_applied(choice, {"Game", "Mic", "Chat"});
    return 0;
}
