#include "window/page_scripts.h"

#include <utility>

namespace glintora {

std::optional<std::string> ScriptGate::pass(std::string script) {
    if (open_) {
        return script;
    }
    kept_.push_back(std::move(script));
    return std::nullopt;
}

std::vector<std::string> ScriptGate::open() {
    open_ = true;
    return std::exchange(kept_, {});
}

}  // namespace glintora
