#include "win/shell/shell_actions.h"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string>

#include "win/base/com_ptr.h"
#include "win/base/hresult.h"

namespace glintora::win {
namespace {

constexpr const wchar_t* kPickFolderTitle = L"Choose where clips are saved";

// ShellExecuteW reports success as a value above 32; below is an error code.
Status shell_open(const wchar_t* file, const wchar_t* parameters) {
    const auto code = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file, parameters, nullptr, SW_SHOWNORMAL));
    if (code > 32) {
        return {};
    }
    // The two "no program for this file" codes are not Win32 error codes.
    const DWORD error = code == SE_ERR_NOASSOC || code == SE_ERR_ASSOCINCOMPLETE
                            ? ERROR_NO_ASSOCIATION
                            : static_cast<DWORD>(code);
    return Error{hresult_text(HRESULT_FROM_WIN32(error))};
}

// A string the shell allocated, freed with the object.
struct CoTaskString {
    wchar_t* text = nullptr;
    ~CoTaskString() { CoTaskMemFree(text); }
};

}  // namespace

Status WindowsShellActions::show_in_folder(const std::filesystem::path& file) {
    const std::wstring parameters = L"/select,\"" + file.native() + L"\"";
    return shell_open(L"explorer.exe", parameters.c_str());
}

SHFILEOPSTRUCTW trash_operation(const std::wstring& from) {
    SHFILEOPSTRUCTW operation{};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.pTo = nullptr;
    operation.fFlags = kTrashFlags;
    return operation;
}

int WindowsShellActions::move_to_trash(const std::filesystem::path& file) {
    std::wstring from = file.native();
    from.push_back(L'\0');
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation = trash_operation(from);
    return SHFileOperationW(&operation);
}

Status WindowsShellActions::open_folder(const std::filesystem::path& folder) {
    return shell_open(folder.c_str(), nullptr);
}

Status WindowsShellActions::open_text_file(const std::filesystem::path& file) {
    return shell_open(L"notepad.exe", file.c_str());
}

std::optional<std::string> WindowsShellActions::pick_folder(const std::filesystem::path& start) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IFileOpenDialog), dialog.put_void()))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog->GetOptions(&options)) ||
        FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM))) {
        return std::nullopt;
    }
    dialog->SetTitle(kPickFolderTitle);
    ComPtr<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, __uuidof(IShellItem),
                                              folder.put_void()))) {
        dialog->SetFolder(folder.get());  // a missing folder just opens elsewhere
    }
    if (FAILED(dialog->Show(owner_ ? owner_() : nullptr))) {
        return std::nullopt;  // cancelled, or the dialog failed
    }
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.put()))) {
        return std::nullopt;
    }
    CoTaskString path;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path.text)) || path.text == nullptr) {
        return std::nullopt;
    }
    return narrow(path.text);
}

}  // namespace glintora::win
