/*
 * Checks the start-with-Windows entry against the user's real Run key: switching it on and off,
 * values of the wrong type, and the move from the legacy value name. Changes go through the entry
 * objects or set_start_with_windows, while the helpers read and write the key directly, so a wrong
 * answer from exists() cannot hide what was stored.
 */
#include "win/shell/startup_registry.h"

#include <gtest/gtest.h>

#include "shell/startup_migration.h"
#include "support/win_run_key.h"

namespace glintora {
namespace {

using test::read_run_string;
using test::read_run_value;
using test::RunKeyGuard;

std::wstring expected_data() {
    // The quotes keep a path with spaces together as one argument, apart from --background.
    return L"\"" + win::program_path() + L"\" --background";
}

TEST(StartupRegistry, ProgramPathIsTheRunningExecutable) {
    const std::wstring path = win::program_path();
    ASSERT_FALSE(path.empty());
    // On failure GetFileAttributesW returns a value with all bits set, directory bit included, so
    // a path that does not exist fails here too.
    EXPECT_EQ(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_TRUE(path.ends_with(L".exe"));
    EXPECT_EQ(win::run_value_data(L"C:\\Program Files\\Glintora\\glintora.exe"),
              L"\"C:\\Program Files\\Glintora\\glintora.exe\" --background");
}

TEST(StartupRegistry, SwitchingOnWritesTheQuotedPathAndOffRemovesIt) {
    RunKeyGuard guard;
    win::RegistryStartupEntry entry;
    EXPECT_FALSE(entry.exists());

    EXPECT_EQ(win::set_start_with_windows(true), ERROR_SUCCESS);
    EXPECT_TRUE(entry.exists());
    const auto value = read_run_value(win::kRunValueName);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
    // The stored size counts the terminator.
    EXPECT_EQ(value->data.size(), (expected_data().size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(read_run_string(win::kRunValueName), expected_data());

    // On again overwrites (the path is brought up to date).
    test::write_run_string(win::kRunValueName, L"\"C:\\old\\glintora.exe\" --background");
    entry.set(true);
    EXPECT_EQ(read_run_string(win::kRunValueName), expected_data());

    entry.set(false);
    EXPECT_FALSE(entry.exists());
    EXPECT_FALSE(read_run_value(win::kRunValueName));
    // Off when already off succeeds and stays off.
    EXPECT_EQ(win::set_start_with_windows(false), ERROR_SUCCESS);
    EXPECT_FALSE(entry.exists());
}

TEST(StartupRegistry, AValueOfAnotherTypeIsNotAnEntryUntilSwitchedOn) {
    RunKeyGuard guard;
    const DWORD number = 1;
    const auto* bytes = reinterpret_cast<const BYTE*>(&number);
    // The pointer pair copies the number's four bytes, giving a well-formed REG_DWORD under the
    // entry's own name.
    test::write_run_value(win::kRunValueName, {REG_DWORD, {bytes, bytes + sizeof number}});
    win::RegistryStartupEntry entry;
    EXPECT_FALSE(entry.exists());
    entry.set(true);
    EXPECT_TRUE(entry.exists());
    // Switching on replaced the number: the value now reads back as the expected command string.
    EXPECT_EQ(read_run_string(win::kRunValueName), expected_data());
}

TEST(StartupRegistry, TheLegacyEntryMovesToTheCurrentNameOnce) {
    RunKeyGuard guard;
    test::write_run_string(win::kLegacyRunValueName,
                           L"\"C:\\Brevanto\\brevanto.exe\" --background");
    win::RegistryLegacyStartupEntry legacy;
    win::RegistryStartupEntry current;
    ASSERT_TRUE(legacy.exists());

    // The new entry holds the running program's path, not the old command, so moving it also
    // brings the path up to date.
    migrate_legacy_startup(legacy, current);
    EXPECT_FALSE(legacy.exists());
    EXPECT_FALSE(read_run_value(win::kLegacyRunValueName));
    EXPECT_EQ(read_run_string(win::kRunValueName), expected_data());

    // A later start finds nothing to move and leaves the user's choice alone.
    current.set(false);
    // With the legacy value gone, migration must not switch the current entry on; otherwise each
    // start would undo the user's choice to turn it off.
    migrate_legacy_startup(legacy, current);
    EXPECT_FALSE(current.exists());
}

TEST(StartupRegistry, ALegacyValueThatIsNotAStringIsLeftAlone) {
    RunKeyGuard guard;
    const DWORD number = 7;
    const auto* bytes = reinterpret_cast<const BYTE*>(&number);
    test::write_run_value(win::kLegacyRunValueName, {REG_DWORD, {bytes, bytes + sizeof number}});
    win::RegistryLegacyStartupEntry legacy;
    win::RegistryStartupEntry current;
    EXPECT_FALSE(legacy.exists());
    // Since exists() is false for a number, migration neither creates the current entry nor
    // deletes the legacy value.
    migrate_legacy_startup(legacy, current);
    EXPECT_FALSE(current.exists());
    EXPECT_TRUE(read_run_value(win::kLegacyRunValueName));
}

}  // namespace
}  // namespace glintora
