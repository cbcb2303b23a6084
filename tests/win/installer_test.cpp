// The NSIS installer under wine: a silent install puts the program, its
// shortcut and its "Apps and features" entry in place, the installed
// program runs and takes a second start's hand-over, and a silent uninstall
// asks it to exit, removes all it installed and the Run value, and keeps the
// user's settings and clips.
#include <gtest/gtest.h>

#include <windows.h>
// shlobj.h after windows.h.
#include <shlobj.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/win_program.h"
#include "support/win_run_key.h"
#include "win/shell/single_instance.h"
#include "win/shell/startup_registry.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Glintora";

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) {
        result = path;
    }
    CoTaskMemFree(path);
    return result;
}

std::optional<std::wstring> uninstall_string(const wchar_t* name) {
    wchar_t text[1024] = {};
    DWORD size = sizeof text;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(text);
}

std::optional<DWORD> uninstall_number(const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

bool contains(const std::optional<std::wstring>& text, const std::wstring& part) {
    return text && text->find(part) != std::wstring::npos;
}

HWND find_tray_window() {
    return FindWindowW(win::kTrayWindowClass, nullptr);
}

TEST(Installer, SilentInstallRunsAndSilentUninstallKeepsSettingsAndClips) {
#ifndef GLINTORA_INSTALLER_FILE
    GTEST_SKIP() << "this build has no installer (makensis was not found)";
#else
    const auto installer =
        test::program_exe().parent_path().parent_path() / GLINTORA_INSTALLER_FILE;
    ASSERT_TRUE(std::filesystem::exists(installer)) << installer;
    ASSERT_EQ(find_tray_window(), nullptr) << "another Glintora runs in this wine prefix";
    test::RunKeyGuard run_key;
    const auto folder = known_folder(FOLDERID_LocalAppData) / "Programs" / "Glintora";
    const auto shortcut = known_folder(FOLDERID_Programs) / "Glintora.lnk";
    const auto program = folder / "glintora.exe";

    // The user's settings and a clip, from an earlier use.
    test::TempDir appdata;
    const auto clips = appdata / "clips";
    std::filesystem::create_directories(appdata / "Glintora");
    std::filesystem::create_directories(clips);
    test::write_file(appdata / "Glintora" / "config.toml",
                     "output_dir = '" + clips.string() + "'\n");
    test::write_file(clips / "Glintora 2026-01-01 10-00-00.mp4", "clip");

    {
        test::ProgramProcess install(installer, L"/S", appdata.path());
        ASSERT_TRUE(install.started());
        ASSERT_EQ(install.exit_code(120000), 0u);
    }
    for (const char* file :
         {"glintora.exe", "WebView2Loader.dll", "uninstall.exe", "licenses/Glintora.txt",
          "licenses/GCC-runtime.txt", "licenses/mingw-w64.txt", "licenses/WebView2.txt"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << folder / file;
    }
    // The program ships without its debug information, which stays beside
    // the build and is named in the program's debug link.
    const auto built = test::program_exe().parent_path().parent_path() / "glintora.exe.debug";
    EXPECT_TRUE(std::filesystem::is_regular_file(built)) << built;
    EXPECT_LT(std::filesystem::file_size(program), std::filesystem::file_size(built));
    EXPECT_NE(test::read_file(program).find("glintora.exe.debug"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_regular_file(shortcut)) << shortcut;
    EXPECT_EQ(uninstall_string(L"DisplayName"), L"Glintora");
    EXPECT_EQ(uninstall_string(L"DisplayVersion"), L"0.4.3");
    EXPECT_TRUE(contains(uninstall_string(L"Publisher"), L"Glintora"));
    EXPECT_TRUE(contains(uninstall_string(L"DisplayIcon"), L"glintora.exe"));
    EXPECT_TRUE(contains(uninstall_string(L"UninstallString"), L"uninstall.exe"));
    EXPECT_GT(uninstall_number(L"EstimatedSize").value_or(0), 100u);  // KiB

    // The installed program runs, and a second start hands over to it.
    test::ProgramProcess first(program, L"--background", appdata.path());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(test::wait_until([] { return find_tray_window() != nullptr; }, 60s));
    {
        // It ends with the save's outcome; either way the running program
        // took the request (wine captures no desktop: nothing recorded).
        test::ProgramProcess second(program, L"--save-replay", appdata.path());
        const auto code = second.exit_code(60000);
        const std::string log = test::read_file(appdata.path() / "Glintora" / "glintora.log");
        EXPECT_TRUE(log.find("] saved ") != std::string::npos ||
                    log.find("] save failed: ") != std::string::npos)
            << log;
        EXPECT_EQ(code, log.find("] saved ") != std::string::npos ? 0u : 1u) << log;
    }
    test::write_run_string(win::kRunValueName, L"\"" + program.wstring() + L"\" --background");

    {
        test::ProgramProcess uninstall(folder / "uninstall.exe", L"/S", appdata.path());
        ASSERT_TRUE(uninstall.started());
        EXPECT_EQ(uninstall.exit_code(60000), 0u);
    }
    // It asked the running program to exit, which did so cleanly.
    EXPECT_EQ(first.exit_code(60000), 0u);
    // The uninstaller runs on from a copy of itself; wait for its work.
    EXPECT_TRUE(test::wait_until([&] { return !std::filesystem::exists(folder); }, 60s)) << folder;
    EXPECT_FALSE(std::filesystem::exists(shortcut));
    EXPECT_EQ(uninstall_string(L"DisplayName"), std::nullopt);
    EXPECT_FALSE(test::read_run_value(win::kRunValueName));
    EXPECT_TRUE(std::filesystem::is_regular_file(appdata / "Glintora" / "config.toml"));
    EXPECT_TRUE(std::filesystem::is_regular_file(appdata / "Glintora" / "glintora.log"));
    EXPECT_TRUE(std::filesystem::is_regular_file(clips / "Glintora 2026-01-01 10-00-00.mp4"));
#endif
}

}  // namespace
}  // namespace glintora
