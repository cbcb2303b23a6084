/*
 * Turns the JSON of an export request into an ExportJob, or into an Error whose text is meant for
 * the page. Small readers look a member up and convert it, giving nothing for a missing or wrongly
 * typed value, so parse_export_request decides per field what that means. The clip name is
 * resolved first and ends the parse when it fails. Times and the crop fall back silently, while an
 * unusable output name, a malformed mix list or an out-of-range size target is refused.
 */
#include "page/export_request.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/unicode_text.h"
#include "saving/filename.h"

namespace glintora {
namespace {

// The pointer refers into `object`, so it must not be kept longer than the request itself.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<double> number(const nlohmann::json* value) {
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

std::optional<std::uint32_t> u32(const nlohmann::json* value) {
    // A number written with a decimal point, such as 10.0, is not an integer to the library and
    // gives nothing.
    if (value == nullptr || !value->is_number_integer()) {
        return std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        // Checked before narrowing: 4294967295 passes, while 4294967296 gives nothing instead of
        // wrapping to 0.
        if (v <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(v);
        }
        return std::nullopt;
    }
    const auto v = value->get<std::int64_t>();
    if (v < 0 || v > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

std::optional<CropRect> crop_rect(const nlohmann::json* value) {
    if (value == nullptr || !value->is_object()) {
        return std::nullopt;
    }
    const auto x = u32(member(*value, "x"));
    const auto y = u32(member(*value, "y"));
    const auto w = u32(member(*value, "w"));
    const auto h = u32(member(*value, "h"));
    // One unusable member drops the whole crop, since a guessed edge would cut the wrong area. A 0
    // is a present value and passes.
    if (!x || !y || !w || !h) {
        return std::nullopt;
    }
    return CropRect{*x, *y, *w, *h};
}

}  // namespace

Result<ExportJob> parse_export_request(const nlohmann::json& request, std::uint64_t request_id,
                                       const ClipsFolder& folder) {
    const nlohmann::json* name = member(request, "name");
    const std::string clip_name = name && name->is_string() ? name->get<std::string>() : "";
    auto source = resolve_clip_path(folder, clip_name);
    if (!source) {
        return Error{"Invalid clip name"};
    }
    ExportJob job;
    job.source = std::move(*source);
    job.request_id = request_id;
    job.start = number(member(request, "start")).value_or(0.0);
    // The largest double lies past any clip's end, so no clip length is needed here.
    job.end = number(member(request, "end")).value_or(std::numeric_limits<double>::max());
    job.crop = crop_rect(member(request, "crop"));

    const nlohmann::json* out_name = member(request, "outName");
    if (out_name && out_name->is_string()) {
        const auto& text = out_name->get_ref<const std::string&>();
        if (!trim_whitespace(text).empty()) {
            // The sanitised form serves only as a test; the job keeps the text as the page sent
            // it. A blank name skips this and leaves output_name as it was.
            if (!sanitize_clip_name(text)) {
                return Error{"Please enter a name with letters or numbers."};
            }
            job.output_name = text;
        }
    }

    const nlohmann::json* volumes = member(request, "volumes");
    if (volumes && volumes->is_array()) {
        for (const auto& volume : *volumes) {
            if (volume.is_number()) {
                // A gain of 9 becomes 4 and one of -1 becomes 0.
                job.volumes.push_back(
                    static_cast<float>(std::clamp(volume.get<double>(), 0.0, 4.0)));
            }
        }
    }
    // "inMix": per source, whether the editor has it in the mix.
    if (const nlohmann::json* in_mix = member(request, "inMix"); in_mix && !in_mix->is_null()) {
        // An empty list passes this test and leaves in_mix empty, as an absent or null one does.
        const bool all_booleans =
            in_mix->is_array() && std::all_of(in_mix->begin(), in_mix->end(),
                                              [](const auto& value) { return value.is_boolean(); });
        if (!all_booleans) {
            return Error{"What is in the mix must be a list of true or false per source."};
        }
        for (const auto& value : *in_mix) {
            job.in_mix.push_back(value.template get<bool>());
        }
    }
    // "maxMb": the page's size target (10, 25, 50 or the user's own), in
    // decimal megabytes; absent or 0 for the original quality.
    if (const nlohmann::json* max_mb = member(request, "maxMb"); max_mb && max_mb->is_number()) {
        const double mb = max_mb->get<double>();
        // Written as a negation so that NaN, which fails every comparison, is refused too. The
        // upper bound keeps the product below at 10^12 or less, well within 64 bits: 25 gives
        // 25,000,000 bytes.
        if (!(mb >= 0) || mb > 1e6) {
            return Error{"The size target must be a number of megabytes."};
        }
        job.max_bytes = static_cast<std::uint64_t>(mb * 1'000'000);
    }
    return job;
}

}  // namespace glintora
