// The current user's Run key as tests see it: reading, writing and removing
// its values, and a guard that puts the program's two values back as they
// were, so no test leaves a start-at-sign-in entry behind.
#pragma once

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "win/shell/startup_registry.h"

namespace glintora::test {

struct RunValue {
    DWORD type = 0;
    std::vector<BYTE> data;
};

inline std::optional<RunValue> read_run_value(const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, win::kRunKeyPath, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RunValue value{type, std::vector<BYTE>(size)};
    if (RegGetValueW(HKEY_CURRENT_USER, win::kRunKeyPath, name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     value.data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.data.resize(size);
    return value;
}

// A string value's text without its terminator.
inline std::optional<std::wstring> read_run_string(const wchar_t* name) {
    auto value = read_run_value(name);
    if (!value || value->type != REG_SZ) {
        return std::nullopt;
    }
    std::wstring text(value->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

inline void write_run_value(const wchar_t* name, const RunValue& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, win::kRunKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
        RegSetValueExW(key, name, 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
        RegCloseKey(key);
    }
}

inline void write_run_string(const wchar_t* name, const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    write_run_value(name, {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * 2)});
}

inline void delete_run_value(const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win::kRunKeyPath, 0, KEY_SET_VALUE, &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
}

// Clears "Glintora" and "Brevanto" for the test and restores them after.
class RunKeyGuard {
  public:
    RunKeyGuard()
        : current_(read_run_value(win::kRunValueName)),
          legacy_(read_run_value(win::kLegacyRunValueName)) {
        // The key exists on every system; make sure it does in a fresh prefix.
        write_run_value(L"GlintoraTestProbe", {REG_SZ, {0, 0}});
        delete_run_value(L"GlintoraTestProbe");
        delete_run_value(win::kRunValueName);
        delete_run_value(win::kLegacyRunValueName);
    }
    ~RunKeyGuard() {
        restore(win::kRunValueName, current_);
        restore(win::kLegacyRunValueName, legacy_);
    }
    RunKeyGuard(const RunKeyGuard&) = delete;
    RunKeyGuard& operator=(const RunKeyGuard&) = delete;

  private:
    static void restore(const wchar_t* name, const std::optional<RunValue>& value) {
        delete_run_value(name);
        if (value) {
            write_run_value(name, *value);
        }
    }

    std::optional<RunValue> current_;
    std::optional<RunValue> legacy_;
};

}  // namespace glintora::test
