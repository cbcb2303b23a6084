/*
 * Turns HRESULT codes into UTF-8 text for error messages. The system's message table is asked
 * first, then Media Foundation's, and the bare hex code is the last resort; the overload with a
 * caller's message skips the lookup.
 */
#include "win/base/hresult.h"

#include <cstdio>

namespace glintora::win {
namespace {

std::string code_text(HRESULT code) {
    // Ten characters and the terminator fit: 0x80070005 is "0x", eight digits and a zero byte.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// The message of `code` from the system, or from `module` (Media
// Foundation keeps its own message table in mfplat.dll).
std::wstring system_message(HRESULT code, HMODULE module) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they are,
    // because no arguments are passed.
    const DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
        (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
    const DWORD length = FormatMessageW(flags, module, static_cast<DWORD>(code), 0,
                                        reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message;
    if (length > 0 && buffer != nullptr) {
        message.assign(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return message;
}

}  // namespace

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so no terminator is counted:
    // one "é" gives 2 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                            size, nullptr, nullptr);
    }
    return result;
}

std::string hresult_text(HRESULT code) {
    std::wstring message = system_message(code, nullptr);
    if (message.empty()) {
        // GetModuleHandleW does not load the library, so this lookup works only if the process
        // already has it loaded.
        if (HMODULE mfplat = GetModuleHandleW(L"mfplat.dll")) {
            message = system_message(code, mfplat);
        }
    }
    if (message.empty()) {
        return code_text(code);
    }
    return narrow(message) + " (" + code_text(code) + ")";
}

std::string hresult_text(std::string_view message, HRESULT code) {
    return std::string(message) + " (" + code_text(code) + ")";
}

}  // namespace glintora::win
