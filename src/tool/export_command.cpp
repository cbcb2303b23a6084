// glintora-tool export CLIP --start S --end E [--crop X,Y,W,H]
// [--volumes G1,G2,...] [--volume SOURCE=GAIN]... [--mix SOURCES|none] [--name NAME]
// [--max-size SIZE]: runs the program's export job on its own thread, shows its progress on
// stderr and prints the new clip's path.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/unicode_text.h"
#include "commands.h"
#include "export/export_thread.h"
#include "export/size_target.h"
#include "export/waiting_export_poster.h"
#include "page/export_mix_options.h"
#include "saving/filename.h"
#include "saving/sidecar.h"

namespace glintora::tool {
namespace {

// The export entry of kCommands in main.cpp spells out the same options, so a change here belongs
// there too.
constexpr const char* kUsage =
    "usage: export CLIP --start S --end E [--crop X,Y,W,H] [--volumes G1,G2,...] "
    "[--volume SOURCE=GAIN]... [--mix SOURCES|none] [--name NAME] [--max-size SIZE]";

// Takes the whole text or nothing: "5x" is refused because strtod stops before the end, and "inf"
// and "nan" because they are not finite. errno is cleared first, since strtod sets it on a range
// error but does not reset it on success. A minus sign is accepted. The gains of --volumes are
// read with this too.
std::optional<double> parse_seconds(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Keeps empty parts: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// number parsers refuse an empty part, so a stray comma is an error and not skipped.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // For the last part comma is npos; the length is then larger than what remains, and substr
        // stops at the end of the text.
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
    // Only digits may reach strtoull, which would otherwise accept "-1" and wrap it to a huge
    // value. Ten digits are enough for any 32-bit number and always fit unsigned long long, so the
    // range check below sees the true value.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Checks only the form: exactly four whole numbers, in the order X, Y, W, H. Whether the rectangle
// fits the picture is not tested here.
std::optional<CropRect> parse_crop(const std::string& text) {
    const auto parts = split_commas(text);
    if (parts.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t values[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const auto value = parse_u32(parts[i]);
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
    }
    return CropRect{values[0], values[1], values[2], values[3]};
}

// Gains as the page sends them: each clamped to 0 ... 4.
std::optional<std::vector<float>> parse_volumes(const std::string& text) {
    std::vector<float> gains;
    for (const auto& part : split_commas(text)) {
        const auto value = parse_seconds(part);
        if (!value) {
            return std::nullopt;
        }
        // "1,-2,9" gives 1, 0 and 4. Clamping comes before the cast, so a huge double never has to
        // be converted to float.
        gains.push_back(static_cast<float>(std::clamp(*value, 0.0, 4.0)));
    }
    return gains;
}

// Asks about stderr because progress goes there; the bar still works when stdout, which gets the
// path, is redirected.
bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// A bar redrawn in place on a terminal; one percentage per line otherwise.
class ProgressDisplay {
  public:
    explicit ProgressDisplay(bool terminal) : terminal_(terminal) {}

    void show(float progress) {
        // Rounds down, so 0.999 shows as 99 and 100 appears only once the progress reaches 1.
        const int percent =
            static_cast<int>(std::clamp(std::floor(progress * 100.0f), 0.0f, 100.0f));
        // Repeats of the same percentage print nothing. shown_ starts at -1 so that 0 % counts as
        // new.
        if (percent == shown_) {
            return;
        }
        shown_ = percent;
        if (!terminal_) {
            std::fprintf(stderr, "%d%%\n", percent);
            return;
        }
        constexpr int kWidth = 40;
        // 50 % fills 20 of the 40 places.
        const int filled = percent * kWidth / 100;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.append(static_cast<std::size_t>(kWidth - filled), '-');
        // The return to the start of the line draws over the old bar. The line always has the same
        // width, so nothing of the old one is left behind.
        std::fprintf(stderr, "\rexporting [%s] %3d%%", bar.c_str(), percent);
        std::fflush(stderr);
        drawn_ = true;
    }

    // The bar leaves the cursor on its own line; without this line break the next message would be
    // appended to it.
    void end() {
        if (terminal_ && drawn_) {
            std::fputc('\n', stderr);
        }
    }

  private:
    bool terminal_;
    bool drawn_ = false;
    int shown_ = -1;
};

}  // namespace

// Reads the arguments into a job, settles the mix against the clip's sources, then starts the job
// and waits for its outcome. Arguments with bad values and failed exports return 1, arguments that
// are not understood return 2.
int run_export(const Args& args) {
    ExportJob job;
    ExportMixChoice mix_choice;
    std::optional<std::string> clip;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that comes last has no value, matches none of the option branches and ends up
        // refused as unexpected.
        const bool has_value = i + 1 < args.size();
        if (arg == "--start" && has_value) {
            const auto value = parse_seconds(args[++i]);
            if (!value) {
                return fail("export", "--start takes a number of seconds");
            }
            job.start = *value;
        } else if (arg == "--end" && has_value) {
            const auto value = parse_seconds(args[++i]);
            if (!value) {
                return fail("export", "--end takes a number of seconds");
            }
            job.end = *value;
        } else if (arg == "--crop" && has_value) {
            // A repeated --crop replaces the earlier one, as with most options here; --volume
            // instead adds one entry each time.
            job.crop = parse_crop(args[++i]);
            if (!job.crop) {
                return fail("export", "--crop takes X,Y,W,H: four whole numbers of pixels");
            }
        } else if (arg == "--volumes" && has_value) {
            const auto gains = parse_volumes(args[++i]);
            if (!gains) {
                return fail("export", "--volumes takes gains separated by commas, such as 1,0.5");
            }
            job.volumes = *gains;
        } else if (arg == "--volume" && has_value) {
            auto volume = parse_source_volume(args[++i]);
            if (!volume) {
                return fail("export", volume.message());
            }
            mix_choice.volumes.push_back(*volume);
        } else if (arg == "--mix" && has_value) {
            auto sources = parse_mix_sources(args[++i]);
            if (!sources) {
                return fail("export", sources.message());
            }
            mix_choice.mix = std::move(sources).value();
        } else if (arg == "--max-size" && has_value) {
            auto bytes = parse_size_text(args[++i]);
            if (!bytes) {
                return fail("export", bytes.message());
            }
            job.max_bytes = *bytes;
        } else if (arg == "--name" && has_value) {
            const std::string& name = args[++i];
            // A blank name counts as no name given. sanitize_clip_name serves only as a test here:
            // the job gets the name as typed.
            if (!trim_whitespace(name).empty()) {
                if (!sanitize_clip_name(name)) {
                    return fail("export", "Please enter a name with letters or numbers.");
                }
                job.output_name = name;
            }
        } else if (!arg.starts_with("--") && !clip) {
            // Only the first argument without leading dashes is the clip; a second one is refused.
            // A file whose name starts with "--" can be given as "./--name".
            clip = arg;
        } else {
            return refuse("export", "unexpected argument '" + arg + "' (" + kUsage + ")");
        }
    }
    if (!clip) {
        return fail("export", std::string("which clip? (") + kUsage + ")");
    }
    // With an error_code these filesystem calls report trouble through it and not by throwing, and
    // the job is left to report an unusable path.
    std::error_code ignored;
    job.source = std::filesystem::absolute(path_from_utf8(*clip), ignored);
    // A clip that cannot be read gets the job's own message for it.
    if ((!mix_choice.volumes.empty() || mix_choice.mix) &&
        std::filesystem::is_regular_file(job.source, ignored)) {
        // Sources are numbered as the clip's sidecar lists them, the order
        // of their tracks after the mix.
        std::vector<std::string> sources;
        // Without a readable sidecar the list stays empty, and apply_mix_choice decides whether
        // the choice can still be met.
        if (const auto sidecar = read_sidecar(job.source)) {
            for (const Sidecar::Source& source : sidecar->sources) {
                sources.push_back(source.name);
            }
        }
        // Has to run before the job starts, because it writes the choice into the job.
        if (Status applied = apply_mix_choice(mix_choice, sources, job); !applied) {
            return fail("export", applied.message());
        }
    }

    auto poster = std::make_shared<WaitingExportPoster>();
    // Declared outside the block, so the outcome outlives the starter, which is destroyed before
    // the result is printed.
    std::optional<ExportOutcome> outcome;
    {
        ExportThreadStarter starter(poster);
        if (auto started = starter.start_export(job); !started) {
            return fail("export", started.message());
        }
        ProgressDisplay display(stderr_is_terminal());
        // Only an ExportOutcome ends the loop. Anything that is not progress is taken to be one,
        // and std::get throws on another type, so a new kind of notification needs its own branch.
        while (!outcome) {
            std::unique_ptr<ExportNotification> notification = poster->wait();
            if (const auto* progress = std::get_if<ExportProgress>(notification.get())) {
                display.show(progress->value);
            } else {
                outcome = std::move(std::get<ExportOutcome>(*notification));
            }
        }
        // Comes before any error or note is printed, so that those start on a fresh line.
        display.end();
    }
    if (!outcome->output) {
        return fail("export", outcome->output.message());
    }
    // The note goes to stderr, which leaves the path as the only output on stdout for scripts to
    // read.
    if (!outcome->note.empty()) {
        std::fprintf(stderr, "%s\n", outcome->note.c_str());
    }
    // The job's output is joined to the folder of the source clip, which was made absolute above,
    // so the path does not depend on the caller's working directory.
    std::printf("%s\n",
                path_to_utf8(job.source.parent_path() / path_from_utf8(*outcome->output)).c_str());
    return 0;
}

}  // namespace glintora::tool
