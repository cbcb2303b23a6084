/*
 * Turns Windows error codes into the program's Error values and converts text between UTF-16 and
 * UTF-8. An HRESULT goes through the system's message table, is trimmed, converted to UTF-8 and
 * formatted with its code. Conversions that fail give an empty string, so building an error does
 * not itself report one.
 */
#include "win/capture/dxgi_hresult.h"

#include "capture/capture_rules.h"

namespace glintora::win {

std::string utf8_from_wide(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so no terminator is counted:
    // "é" is one UTF-16 unit and gives 2 bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size, nullptr, nullptr);
    }
    return out;
}

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                            size);
    }
    return out;
}

std::string system_message(HRESULT code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system writes a LocalAlloc pointer into buffer, hence the cast of
    // its address. IGNORE_INSERTS leaves %1 as it stands, as no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
        text.pop_back();
    }
    return utf8_from_wide(text);
}

Error hresult_error(HRESULT code, std::string_view message) {
    // A given message skips the system lookup.
    const std::string text = message.empty() ? system_message(code) : std::string(message);
    return Error{format_platform_error(text, static_cast<std::uint32_t>(code))};
}

}  // namespace glintora::win
