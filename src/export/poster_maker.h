// Makes a clip's poster with the export's decoders: the clip's first
// keyframe decoded by the platform, converted to NV12 at its own size (a
// turned clip turned upright), then shrunk to card size and written as a
// PNG by portable code.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "export/clip_source.h"
#include "export/export_media.h"
#include "media/poster_image.h"
#include "page/clip_posters.h"

namespace glintora {

// The picture of the first keyframe of `source`'s video, shrunk to fit
// inside `max_width` x `max_height`. Errors say why there is none.
Result<RgbImage> decode_poster_picture(ExportMedia& media, ClipSource& source,
                                       std::uint32_t max_width, std::uint32_t max_height);

// A renderer for the clip protocol: each poster gets fresh media from
// `factory`, made on the calling thread.
PosterRenderer make_poster_renderer(ExportMediaFactory factory);

}  // namespace glintora
