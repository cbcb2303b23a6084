/*
 * Builds the WebKit bridge script and holds page scripts back, in order, until a document can take
 * them.
 */
#include "window/page_scripts.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace glintora {

std::string webkit_bridge_script(std::string_view clip_base) {
    // dump() adds the quotes and escapes the address, so it stays one string literal.
    return "Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: s=> "
           "window.webkit.messageHandlers." +
           std::string(kWebKitMessageHandler) +
           ".postMessage(String(s)), clipBase: " + nlohmann::json(std::string(clip_base)).dump() +
           " }) });";
}

std::optional<std::string> ScriptGate::pass(std::string script) {
    if (open_) {
        return script;
    }
    kept_.push_back(std::move(script));
    return std::nullopt;
}

std::vector<std::string> ScriptGate::open() {
    open_ = true;
    // Emptying kept_ here prevents a later close and open from delivering the same scripts twice.
    return std::exchange(kept_, {});
}

}  // namespace glintora
