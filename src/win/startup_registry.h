// Start at sign-in: the value "Glintora" in the current user's Run key,
// holding the quoted program path and " --background".
#pragma once

#include <windows.h>

#include <string>

#include "page/app_services.h"

namespace glintora::win {

inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const wchar_t* kRunValueName = L"Glintora";
// The value an earlier release of the program wrote under its former name.
inline constexpr const wchar_t* kLegacyRunValueName = L"Brevanto";

// The full path of the running program; empty when it cannot be read.
std::wstring program_path();

// "\"{path}\" --background".
std::wstring run_value_data(const std::wstring& path);

// Writes (on) or deletes (off) the value; the registry's result code.
LSTATUS set_start_with_windows(bool on);

// True when the value exists as a string; its data is not compared.
bool start_with_windows_enabled();

// Moves an entry left under the former name to "Glintora", pointing at this
// program. Nothing happens when there is no such entry.
void migrate_legacy_startup();

class RegistryStartupEntry final : public StartupEntry {
  public:
    bool exists() override { return start_with_windows_enabled(); }
    void set(bool on) override { set_start_with_windows(on); }
};

}  // namespace glintora::win
