// The command line's choice of an export's mix: the gain of single sources
// ("--volume 2=0.5") and the sources heard in the mixed track ("--mix 1,3"),
// turned into the per-source lists the export job takes, as the editor's
// sliders and "In the mix" boxes give them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "page/app_services.h"

namespace glintora {

// The export's largest gain, the same for every way of asking for one.
inline constexpr double kLargestExportGain = 4.0;

struct SourceVolume {
    std::size_t source = 0;  // counted from 1, in the order of the clip's sources
    float gain = 1.0f;

    bool operator==(const SourceVolume&) const = default;
};

// "SOURCE=GAIN": the source's number (from 1) and a gain from 0 to 4 or a
// percentage from 0% to 400%.
Result<SourceVolume> parse_source_volume(std::string_view text);

// "1,3": the sources heard in the mix, each counted from 1; "none" for a
// mix without any.
Result<std::vector<std::size_t>> parse_mix_sources(std::string_view text);

struct ExportMixChoice {
    std::vector<SourceVolume> volumes;
    std::optional<std::vector<std::size_t>> mix;  // absent: as the clip was saved
};

// Sets job.volumes and job.in_mix from `choice` for a clip whose sources
// are named `sources` (its sidecar's, in order; empty where the clip's sound
// is one track, which is then source 1). A source no volume names keeps
// gain 1, and the sources `mix` leaves out are left out of the mixed track
// (their own tracks keep them). Fails for a source the clip does not have,
// two gains for one source, gains asked for besides job.volumes, or a mix
// choice where there is nothing to choose; the job is then unchanged.
Status apply_mix_choice(const ExportMixChoice& choice, std::span<const std::string> sources,
                        ExportJob& job);

}  // namespace glintora
