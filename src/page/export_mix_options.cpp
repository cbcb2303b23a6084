/*
 * Reads the mix options' text into numbers, then lays them over an export job's per-source lists.
 * The two parsers know nothing of the clip, so they check form and gain range only; whether a
 * source exists is settled in apply_mix_choice. Source numbers count from 1 until that function
 * turns them into list positions from 0.
 */
#include "page/export_mix_options.h"

#include <charconv>
#include <system_error>

namespace glintora {
namespace {

constexpr const char* kVolumeForm = "--volume takes SOURCE=GAIN, such as 2=0.5 or 2=50%";
constexpr const char* kMixForm =
    "--mix takes the sources heard in the mix, counted from 1, such as 1,3, or none";

// A whole number from 1 with nothing around it.
std::optional<std::size_t> source_number(std::string_view text) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars skips no blanks and takes no sign for an unsigned type, so " 1", "+1" and "-1"
    // fail; "1x" stops short of the end, and a number too large reports an error.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value == 0) {
        return std::nullopt;
    }
    return value;
}

// Reads with a dot as the decimal point in every locale. "inf" and "nan" count as numbers here, so
// the caller has to check the range.
std::optional<double> plain_number(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

std::string source_list(std::span<const std::string> sources) {
    std::string text;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Three sources a, b and c read: 1 "a", 2 "b" and 3 "c".
        text += i == 0 ? "" : i + 1 == sources.size() ? " and " : ", ";
        text += std::to_string(i + 1) + " \"" + sources[i] + "\"";
    }
    return text;
}

std::string no_such_source(std::size_t source, std::span<const std::string> sources) {
    const std::string start = "the clip has no source " + std::to_string(source);
    if (sources.empty()) {
        return start + "; its sound is one track, source 1";
    }
    return start + "; its sources are " + source_list(sources);
}

}  // namespace

Result<SourceVolume> parse_source_volume(std::string_view text) {
    // Splits at the first equals sign; in "2=0.5=1" the gain text is "0.5=1", which is then
    // refused as a number.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        return Error{kVolumeForm};
    }
    const std::string quoted = "--volume " + std::string(text);
    const auto source = source_number(text.substr(0, equals));
    if (!source) {
        return Error{quoted + ": the source is its number, counted from 1"};
    }
    std::string_view gain_text = text.substr(equals + 1);
    const bool percent = gain_text.ends_with('%');
    if (percent) {
        gain_text.remove_suffix(1);
    }
    const std::optional<double> number = plain_number(gain_text);
    // Unreadable text becomes -1, which the range check below refuses along with real numbers out
    // of range. "50%" gives 0.5.
    const double gain = number ? (percent ? *number / 100.0 : *number) : -1.0;
    // Written so that NaN fails it too.
    if (!(gain >= 0.0 && gain <= kLargestExportGain)) {
        return Error{quoted +
                     ": the gain is a number from 0 to 4, or a percentage from 0% to 400%"};
    }
    // -0 is silence like 0; the log shows it as 0.
    return SourceVolume{*source, gain == 0.0 ? 0.0f : static_cast<float>(gain)};
}

Result<std::vector<std::size_t>> parse_mix_sources(std::string_view text) {
    std::vector<std::size_t> sources;
    if (text == "none") {
        return sources;
    }
    for (std::size_t from = 0;;) {
        const std::size_t comma = text.find(',', from);
        // Without a further comma the count is far larger than the text, and substr cuts it to
        // what is left. An empty piece, as in "1,,3" or after the comma of "1,", is refused by
        // source_number.
        const auto source = source_number(text.substr(from, comma - from));
        if (!source) {
            return Error{kMixForm};
        }
        sources.push_back(*source);
        if (comma == std::string_view::npos) {
            return sources;
        }
        from = comma + 1;
    }
}

Status apply_mix_choice(const ExportMixChoice& choice, std::span<const std::string> sources,
                        ExportJob& job) {
    // A clip saved from one source has its sound as one track: source 1.
    const std::size_t count = sources.empty() ? 1 : sources.size();
    // Works on copies that are moved into the job at the very end, so an error on the way leaves
    // the job as it was.
    std::vector<float> volumes = job.volumes;
    if (!choice.volumes.empty()) {
        if (!job.volumes.empty()) {
            return Error{"--volume and --volumes both set the gains; give one of them"};
        }
        volumes.assign(count, 1.0f);
        // Kept apart from the gains because 1.0 may be either the default or a gain that was asked
        // for.
        std::vector<bool> given(count, false);
        for (const SourceVolume& volume : choice.volumes) {
            if (volume.source > count) {
                return Error{no_such_source(volume.source, sources)};
            }
            const std::size_t at = volume.source - 1;
            // The same gain twice is accepted: "2=0.5" and "2=50%" agree, while "2=0.5" and "2=1"
            // do not.
            if (given[at] && volumes[at] != volume.gain) {
                return Error{"source " + std::to_string(volume.source) + " is given two volumes"};
            }
            given[at] = true;
            volumes[at] = volume.gain;
        }
    }
    std::vector<bool> in_mix = job.in_mix;
    if (choice.mix) {
        if (sources.empty()) {
            return Error{"the clip's sound is one track, so what is in its mix cannot be chosen"};
        }
        // Starts with every source out, so "none", an empty list, leaves all of them out. "1,3" on
        // three sources gives true, false, true, and a repeated number changes nothing.
        in_mix.assign(sources.size(), false);
        for (const std::size_t source : *choice.mix) {
            if (source > sources.size()) {
                return Error{no_such_source(source, sources)};
            }
            in_mix[source - 1] = true;
        }
    }
    job.volumes = std::move(volumes);
    job.in_mix = std::move(in_mix);
    return {};
}

}  // namespace glintora
