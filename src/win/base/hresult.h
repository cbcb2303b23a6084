// Platform failures as text: the system's message for the HRESULT, a blank,
// and the code as 0x and eight upper-case hex digits in parentheses (only
// the code when the system has no message).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace glintora::win {

// MF_E_TOPO_CODEC_NOT_FOUND: no transform for the requested formats.
inline constexpr HRESULT kCodecNotFoundHr = static_cast<HRESULT>(0xC00D36D5);

std::string hresult_text(HRESULT code);

// "{message} (0x{code})".
std::string hresult_text(std::string_view message, HRESULT code);

inline Error hresult_error(HRESULT code) {
    return Error{hresult_text(code)};
}
inline Error hresult_error(std::string_view message, HRESULT code) {
    return Error{hresult_text(message, code)};
}

// UTF-16 to UTF-8.
std::string narrow(std::wstring_view text);

}  // namespace glintora::win
