// glintora-tool probe: what the MP4 reader sees in a file, as JSON.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "media/demux.h"

namespace glintora::tool {

int run_probe(const Args& args) {
    if (args.size() != 1) {
        return fail("probe", "expects exactly one file: glintora-tool probe FILE.mp4");
    }
    auto tracks = read_mp4(path_from_utf8(args[0]));
    if (!tracks) {
        return fail("probe", args[0] + ": " + tracks.message());
    }
    // Pretty-printed, but one line per sample so long clips stay readable.
    std::string text = "{\n";
    // A file cut short still lists the samples it holds.
    if (const std::string warning = cut_short_warning(*tracks); !warning.empty()) {
        text += "  \"warning\": " + nlohmann::json(warning).dump() + ",\n";
    }
    text += "  \"tracks\": [";
    const char* track_separator = "\n";
    for (const auto& track : *tracks) {
        const bool video = track.kind == Mp4TrackKind::Video;
        const nlohmann::json none;
        const nlohmann::ordered_json fields = {
            {"name", track.name},
            {"handler", track.handler},
            {"kind", track_kind_name(track.kind)},
            {"codec", video                        ? nlohmann::json(codec_display_name(track.codec))
                      : !track.audio_codec.empty() ? nlohmann::json(track.audio_codec)
                                                   : none},
            {"width", video ? nlohmann::json(track.width) : none},
            {"height", video ? nlohmann::json(track.height) : none},
            {"rotation", video ? nlohmann::json(track.rotation) : none},
            {"channels", track.kind == Mp4TrackKind::Audio ? nlohmann::json(track.channels) : none},
            {"timescale", track.timescale},
            {"offset_hns", track.offset_hns},
            {"media_start", track.media_start},
        };
        text += track_separator;
        text += "    {\n";
        for (const auto& [key, value] : fields.items()) {
            text += "      \"" + key +
                    "\": " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                    ",\n";
        }
        text += "      \"samples\": [";
        const char* sample_separator = "\n";
        for (const auto& s : track.samples) {
            text += sample_separator;
            text += "        [" + std::to_string(s.offset) + ", " + std::to_string(s.size) + ", " +
                    std::to_string(s.time) + ", " + std::to_string(s.duration) + ", " +
                    (s.sync ? "true" : "false") + ", " + std::to_string(s.composition_offset) + "]";
            sample_separator = ",\n";
        }
        text += track.samples.empty() ? "]\n    }" : "\n      ]\n    }";
        track_separator = ",\n";
    }
    text += tracks->empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace glintora::tool
