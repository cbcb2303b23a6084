// What one page command answers.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace glintora {

struct CommandResult {
    enum class Kind { success, failure, later };

    Kind kind = Kind::success;
    nlohmann::json data;                      // success: the reply's data
    std::optional<std::string> encoded_data;  // success: the data already written as JSON
    std::string error;                        // failure: the text the page shows

    static CommandResult ok(nlohmann::json value = nullptr) {
        return {Kind::success, std::move(value), std::nullopt, {}};
    }
    static CommandResult ok_encoded(std::string json_text) {
        return {Kind::success, nullptr, std::move(json_text), {}};
    }
    static CommandResult fail(std::string text) {
        return {Kind::failure, nullptr, std::nullopt, std::move(text)};
    }
    // The reply comes later (an export, when it ends).
    static CommandResult reply_later() { return {Kind::later, nullptr, std::nullopt, {}}; }
};

}  // namespace glintora
