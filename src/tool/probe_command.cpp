// glintora-tool probe: what the MP4 reader sees in a file, as JSON.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "commands.h"
#include "demux.h"

namespace glintora::tool {

int run_probe(const Args& args) {
    if (args.size() != 1) {
        return fail("probe", "expects exactly one file: glintora-tool probe FILE.mp4");
    }
    auto tracks = read_mp4(path_from_utf8(args[0]));
    if (!tracks) {
        return fail("probe", args[0] + ": " + tracks.message());
    }
    nlohmann::json out = nlohmann::json::array();
    for (const auto& track : *tracks) {
        const bool video = track.kind == Mp4TrackKind::Video;
        nlohmann::json samples = nlohmann::json::array();
        for (const auto& s : track.samples) {
            samples.push_back({s.offset, s.size, s.time, s.duration, s.sync});
        }
        out.push_back({
            {"name", track.name},
            {"handler", track.handler},
            {"kind", track_kind_name(track.kind)},
            {"codec", video ? nlohmann::json(codec_display_name(track.codec)) : nlohmann::json()},
            {"width", video ? nlohmann::json(track.width) : nlohmann::json()},
            {"height", video ? nlohmann::json(track.height) : nlohmann::json()},
            {"channels", track.kind == Mp4TrackKind::Audio ? nlohmann::json(track.channels)
                                                           : nlohmann::json()},
            {"timescale", track.timescale},
            {"offset_hns", track.offset_hns},
            {"samples", std::move(samples)},
        });
    }
    const std::string text =
        nlohmann::json{{"tracks", std::move(out)}}.dump(2, ' ', false,
                                                        nlohmann::json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}

}  // namespace glintora::tool
