// HRESULT failures as error values: the system's message for the code and
// the code itself, "{message} (0xXXXXXXXX)".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace glintora::win {

// The system's message for `code` (trailing line breaks and blanks removed),
// empty when it has none.
std::string system_message(HRESULT code);

// "{system message} (0xXXXXXXXX)", or our own `message` in place of the
// system's when given.
Error hresult_error(HRESULT code, std::string_view message = {});

// UTF-16 to UTF-8 and back.
std::string utf8_from_wide(std::wstring_view text);
std::wstring wide_from_utf8(std::string_view text);

}  // namespace glintora::win
