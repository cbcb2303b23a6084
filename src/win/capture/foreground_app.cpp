/*
 * Names the application in front by going from the foreground window to its process, to the
 * executable's path and then to the description in its version resource. If that description is
 * missing, the file name without extension is used. Failures along the way yield an empty string.
 */
#include "win/capture/foreground_app.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/unicode_text.h"

namespace glintora::win {
namespace {

// Lets unique_ptr close process handles. OpenProcess reports failure as null, which unique_ptr
// neither closes nor treats as set.
struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};

}  // namespace

std::string file_description(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        return {};
    }
    std::vector<std::uint8_t> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        return {};
    }
    // The language and code page pairs the resource holds; the first names
    // the StringFileInfo table to read.
    struct Translation {
        WORD language;
        WORD code_page;
    };
    // VerQueryValueW returns pointers into block, so translations and text are valid only while
    // the vector lives.
    Translation* translations = nullptr;
    UINT bytes = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translations), &bytes) ||
        bytes < sizeof(Translation)) {
        return {};
    }
    wchar_t key[64];
    // Language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\FileDescription, 40
    // characters in a buffer of 64.
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\FileDescription",
                  translations[0].language, translations[0].code_page);
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&text), &length) ||
        length == 0 || text == nullptr) {
        return {};
    }
    // A path is the program's UTF-16 to UTF-8 conversion.
    return path_to_utf8(std::filesystem::path(std::wstring(text, wcsnlen(text, length))));
}

std::string foreground_app_name() {
    HWND window = GetForegroundWindow();
    if (window == nullptr) {
        return {};
    }
    DWORD process_id = 0;
    GetWindowThreadProcessId(window, &process_id);
    if (process_id == 0) {
        return {};
    }
    std::unique_ptr<void, HandleCloser> process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
    if (!process) {
        return {};
    }
    std::wstring path(32'768, L'\0');
    // In: the buffer's size. Out: the characters written without the terminator, to which the path
    // is then cut.
    DWORD length = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        return {};
    }
    path.resize(length);
    if (std::string description = file_description(path); !description.empty()) {
        return description;
    }
    // "C:\Games\game.exe" gives "game".
    return path_to_utf8(std::filesystem::path(path).stem());
}

}  // namespace glintora::win
