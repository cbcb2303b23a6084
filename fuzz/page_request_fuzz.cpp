// Page request texts from arbitrary bytes, run through the dispatcher with
// faked platform services: every text gets at most one message back, and
// that message is a well-formed reply; names never reach the shell unless
// they resolve inside the clips folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "page/page_commands.h"
#include "support/fake_app_services.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glintora;
    static test::FakeApp app;
    static const Config initial = app.state.config;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Every input starts from the same state: a settings change from one
    // input must not move later inputs' clips folder somewhere real.
    app.state.config = initial;
    app.clips_folder.set(app.clips());
    app.page.scripts.clear();
    app.shell.shown.clear();
    app.shell.trashed.clear();
    app.state.export_running = false;

    dispatch(text, app.state, app.services);

    const auto messages = app.page.messages();
    if (messages.size() > 1) {
        fail("more than one message for one request");
    }
    if (messages.size() == 1) {
        const auto reply = nlohmann::json::parse(messages[0], nullptr, false);
        // The requests the program queues itself (the status line changed, a
        // replay from before a crash is on offer) answer with an event, not
        // a reply; the page may send them too, to the same effect.
        const std::string type = reply.is_object() ? reply.value("type", "") : "";
        if ((type == "status" || type == "state") && !reply.contains("id")) {
            return 0;
        }
        if (reply.is_discarded() || !reply.is_object() || type != "reply" ||
            !reply.contains("id") || !reply["ok"].is_boolean() ||
            reply.contains("data") != reply["ok"].get<bool>() ||
            reply.contains("error") == reply["ok"].get<bool>()) {
            fail("malformed reply");
        }
    }
    const auto clips = app.clips();
    for (const auto* list : {&app.shell.shown, &app.shell.trashed}) {
        for (const auto& path : *list) {
            const auto relative = path.lexically_relative(clips);
            if (relative.empty() || relative.begin()->native().empty() ||
                *relative.begin() == ".." || *relative.begin() == "." ||
                std::distance(relative.begin(), relative.end()) != 1) {
                fail("a clip name reached the shell outside the clips folder");
            }
        }
    }
    return 0;
}
