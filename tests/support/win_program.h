// The Windows program (glintora.exe, built beside the tests) started as a
// child process with its own settings folder, ended when the owner goes.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glintora::test {

// build/src/glintora.exe, beside build/tests/win_tests.exe.
inline std::filesystem::path program_exe() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path() / "src" / "glintora.exe";
}

class ProgramProcess {
  public:
    // Runs glintora.exe with `arguments`, APPDATA set to `appdata`.
    ProgramProcess(const std::wstring& arguments, const std::filesystem::path& appdata)
        : ProgramProcess(program_exe(), arguments, appdata) {}
    // Runs `exe` (an installed copy, an installer) the same way.
    ProgramProcess(const std::filesystem::path& exe, const std::wstring& arguments,
                   const std::filesystem::path& appdata) {
        std::wstring command = L"\"" + exe.wstring() + L"\" " + arguments;
        std::vector<wchar_t> environment = environment_with(L"APPDATA", appdata.wstring());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                           CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                           &info_)) {
            CloseHandle(info_.hThread);
            info_.hThread = nullptr;
        }
    }
    ~ProgramProcess() {
        if (info_.hProcess != nullptr) {
            if (!exit_code(0)) {
                TerminateProcess(info_.hProcess, 99);
                WaitForSingleObject(info_.hProcess, 10000);
            }
            CloseHandle(info_.hProcess);
        }
    }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool started() const { return info_.hProcess != nullptr; }
    DWORD id() const { return info_.dwProcessId; }

    // The exit status once the process ended within `wait_ms`.
    std::optional<DWORD> exit_code(DWORD wait_ms) const {
        if (info_.hProcess == nullptr ||
            WaitForSingleObject(info_.hProcess, wait_ms) != WAIT_OBJECT_0) {
            return std::nullopt;
        }
        DWORD code = 0;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

  private:
    // This process's environment with `name` replaced by `value`.
    static std::vector<wchar_t> environment_with(const std::wstring& name,
                                                 const std::wstring& value) {
        std::vector<wchar_t> block;
        const std::wstring prefix = name + L"=";
        if (wchar_t* strings = GetEnvironmentStringsW()) {
            for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
                if (_wcsnicmp(entry, prefix.c_str(), prefix.size()) != 0) {
                    block.insert(block.end(), entry, entry + wcslen(entry) + 1);
                }
            }
            FreeEnvironmentStringsW(strings);
        }
        const std::wstring added = prefix + value;
        block.insert(block.end(), added.begin(), added.end());
        block.push_back(L'\0');
        block.push_back(L'\0');
        return block;
    }

    PROCESS_INFORMATION info_{};
};

}  // namespace glintora::test
