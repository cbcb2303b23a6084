// Deleting a clip through the shell: what SHFileOperationW is asked, and
// that the file really goes.
#include "win/shell/shell_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace glintora {
namespace {

TEST(WindowsTrash, MovesToTheRecycleBinSilentlyButWarnsBeforeDeletingForGood) {
    const std::wstring from = std::wstring(L"C:\\clips\\a.mp4") + L'\0' + L'\0';
    const SHFILEOPSTRUCTW operation = win::trash_operation(from);
    EXPECT_EQ(operation.wFunc, static_cast<UINT>(FO_DELETE));
    EXPECT_EQ(operation.pFrom, from.c_str());
    EXPECT_EQ(operation.pTo, nullptr);
    EXPECT_EQ(operation.hwnd, nullptr);
    // Each flag by its documented value: undo (0x40), no confirmation
    // (0x10), no error UI (0x400), silent (0x4), and the warning before a
    // delete that cannot be undone (0x4000), which "no confirmation"
    // would otherwise answer with "Yes to all".
    EXPECT_EQ(operation.fFlags, 0x40 | 0x10 | 0x400 | 0x4 | 0x4000);
}

TEST(WindowsTrash, TheClipIsGone) {
    test::TempDir dir;
    const auto clip = dir / "Glintora 2026-05-01 18-30-00.mp4";
    test::write_file(clip, "clip");
    win::WindowsShellActions actions([] { return HWND{}; }, [](const Config&) {});
    EXPECT_EQ(actions.move_to_trash(clip), 0);
    EXPECT_FALSE(std::filesystem::exists(clip));
}

}  // namespace
}  // namespace glintora
