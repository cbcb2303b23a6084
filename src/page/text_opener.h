// Which program opens a text file (the log) for the user: the desktop's
// default for text unless it runs in a terminal (a program with no window
// of its own would open nowhere visible), else the first that needs none.
// Where none fits, the file is shown in the file manager instead.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace glintora {

struct TextApp {
    std::string id;
    bool needs_terminal = false;
    bool is_default = false;
};

// The index of the program to use; absent when none opens a window.
std::optional<std::size_t> choose_text_app(std::span<const TextApp> apps);

// "no program here opens text files or folders; the file is {path}"
std::string nothing_opens_text(const std::string& path);

}  // namespace glintora
