// Start at sign-in: the value "Glintora" in the current user's Run key,
// holding the quoted program path and " --background".
#pragma once

#include <windows.h>

#include <string>

#include "page/app_services.h"
#include "shell/shell_platform.h"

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

class RegistryStartupEntry final : public StartupEntry {
  public:
    bool exists() override { return start_with_windows_enabled(); }
    void set(bool on) override { set_start_with_windows(on); }
};

// The value written under the former name, which start-up moves.
class RegistryLegacyStartupEntry final : public LegacyStartupEntry {
  public:
    bool exists() override;
    bool remove() override;
};

}  // namespace glintora::win
