/*
 * Gives the calling thread a name that debuggers can show, and does nothing where the system lacks
 * SetThreadDescription.
 */
#include "base/thread_name.h"

#include <windows.h>

#include <string>

namespace glintora {
namespace {

// SetThreadDescription exists from Windows 10 1607; looked up at run time.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

}  // namespace

void set_current_thread_name(const char* name) {
    static const auto set_description =
        reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description != nullptr) {
        // Each char becomes one wchar_t without decoding, which suits ASCII names.
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        set_description(GetCurrentThread(), wide.c_str());
    }
}

}  // namespace glintora
