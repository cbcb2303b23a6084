// The checks the `export` command makes before any media work starts.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "page/app_services.h"
#include "page/clip_paths.h"

namespace glintora {

// The job an export request asks for: "name" must pass the clip-name rule,
// "start"/"end" are seconds (0 and the clip's end when not numbers), "crop"
// counts only with four non-negative 32-bit integers, a non-blank "outName"
// must leave a usable file name, each number in "volumes" becomes a gain
// clamped to 0..4, and "inMix", when given, is a list of true or false per
// source. Fails with the text the page shows.
Result<ExportJob> parse_export_request(const nlohmann::json& request, std::uint64_t request_id,
                                       const ClipsFolder& folder);

}  // namespace glintora
