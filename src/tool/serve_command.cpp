// glintora-tool serve: answers one clip-protocol request for a clips folder
// with the window's own code, and prints the status, the headers in the
// order sent and the body's size.
#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include "commands.h"
#include "export/poster_maker.h"
#include "page/clip_protocol.h"

namespace glintora::tool {

int run_serve(const Args& args) {
    constexpr const char* kUsage = "usage: glintora-tool serve DIR --path PATH [--range VALUE]";
    std::optional<std::string> folder;
    std::optional<std::string> path;
    std::optional<std::string> range;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--path" || arg == "--range") {
            if (i + 1 == args.size()) {
                return fail("serve", arg + " needs a value; " + kUsage);
            }
            (arg == "--path" ? path : range) = args[++i];
        } else if (!folder) {
            folder = arg;
        } else {
            return refuse("serve", "unexpected argument '" + arg + "'; " + kUsage);
        }
    }
    if (!folder || !path) {
        return fail("serve", kUsage);
    }

    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    ClipsFolder clips;
    clips.set(path_from_utf8(*folder));
    ProtocolRequest request;
    request.path = *path;
    if (range) {
        request.headers.push_back({"range", *range});
    }
    std::promise<ProtocolResponse> answered;
    auto response_ready = answered.get_future();
    serve_clip_media(
        std::move(request),
        [&answered](ProtocolResponse response) { answered.set_value(std::move(response)); }, clips);
    const ProtocolResponse response = response_ready.get();

    std::string text = std::to_string(response.status) + "\n";
    for (const auto& header : response.headers) {
        text += header.name + ": " + header.value + "\n";
    }
    text += "body " + std::to_string(response.body().size()) + " bytes\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}

}  // namespace glintora::tool
