// glintora-tool config [--file F]: the settings Glintora would use, as the
// "config" object of the page's state report, then the settings folder, the
// settings file and the clips folder, one per line. Reads only: a missing
// file is not created here.
#include <cstdio>
#include <string>

#include "base/unicode_text.h"
#include "commands.h"
#include "saving/settings.h"

namespace glintora::tool {

int run_config(const Args& args) {
    std::filesystem::path file = config_path();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--file" && i + 1 < args.size()) {
            file = path_from_utf8(args[++i]);
        } else {
            return refuse("config",
                          "unexpected argument '" + args[i] + "' (usage: config [--file F])");
        }
    }
    const ConfigLoad load = read_config_file(file);
    if (load.log_message) {
        std::fprintf(stderr, "%s\n", load.log_message->c_str());
    }
    const std::string json =
        config_to_json(load.config).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n%s\n%s\n%s\n", json.c_str(), glintora::path_to_utf8(settings_dir()).c_str(),
                glintora::path_to_utf8(file).c_str(),
                glintora::path_to_utf8(clips_dir(load.config)).c_str());
    return 0;
}

}  // namespace glintora::tool
