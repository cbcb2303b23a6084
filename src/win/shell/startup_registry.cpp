#include "win/shell/startup_registry.h"

namespace glintora::win {
namespace {

bool string_value_exists(const wchar_t* name) {
    return RegGetValueW(HKEY_CURRENT_USER, kRunKeyPath, name, RRF_RT_REG_SZ, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}

// The Run key opened for writing values; closed with the object.
class WritableRunKey {
  public:
    WritableRunKey() {
        status_ = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKeyPath, 0, KEY_SET_VALUE, &key_);
    }
    ~WritableRunKey() {
        if (status_ == ERROR_SUCCESS) {
            RegCloseKey(key_);
        }
    }
    WritableRunKey(const WritableRunKey&) = delete;
    WritableRunKey& operator=(const WritableRunKey&) = delete;

    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};

}  // namespace

std::wstring program_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        if (buffer.size() >= 32768) {  // longer than any path the system allows
            return {};
        }
        buffer.resize(buffer.size() * 2);  // cut short: try a larger buffer
    }
}

std::wstring run_value_data(const std::wstring& path) {
    return L"\"" + path + L"\" --background";
}

LSTATUS set_start_with_windows(bool on) {
    WritableRunKey key;
    if (key.status() != ERROR_SUCCESS) {
        return key.status();
    }
    if (!on) {
        RegDeleteValueW(key.get(), kRunValueName);  // absent already is fine
        return ERROR_SUCCESS;
    }
    const std::wstring data = run_value_data(program_path());
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), kRunValueName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), bytes);
}

bool start_with_windows_enabled() {
    return string_value_exists(kRunValueName);
}

bool RegistryLegacyStartupEntry::exists() {
    return string_value_exists(kLegacyRunValueName);
}

bool RegistryLegacyStartupEntry::remove() {
    WritableRunKey key;
    return key.status() == ERROR_SUCCESS &&
           RegDeleteValueW(key.get(), kLegacyRunValueName) == ERROR_SUCCESS;
}

}  // namespace glintora::win
