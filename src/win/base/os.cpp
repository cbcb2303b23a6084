/*
 * Wraps the Windows calls for error text, environment and temporary paths, clock time, file
 * replacement and append-only files. The settings folder falls back to the temporary folder when
 * its variable gives nothing. Times are FILETIME counts, 100 ns steps since 1601 in UTC, packed in
 * one 64-bit integer that local_date_time splits again. An AppendFile owns its handle from open
 * until it is closed, moved from or destroyed.
 */
#include "base/os.h"

#include "base/os_error.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace glintora {
namespace {

std::string narrow_system_text(const wchar_t* text, DWORD length) {
    const int wide = static_cast<int>(length);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, wide, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, wide, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

}  // namespace

// Builds "description (os error N)" from the system's message, trimmed of its trailing line break
// and blanks; a code without a message gives "Unknown error (os error N)". FormatMessageW
// allocates the buffer, so it goes back through LocalFree.
std::string os_error_text(int code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string description;
    if (length > 0 && buffer != nullptr) {
        description = narrow_system_text(buffer, length);
        while (!description.empty() && (description.back() == '\n' || description.back() == '\r' ||
                                        description.back() == ' ')) {
            description.pop_back();
        }
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    if (description.empty()) {
        description = "Unknown error";
    }
    return description + " (os error " + std::to_string(code) + ")";
}

// Windows has two codes for a full disk, 112 and 39, and either one counts.
bool is_disk_full_error(std::string_view error_text) {
    return has_os_error_code(error_text, ERROR_DISK_FULL) ||
           has_os_error_code(error_text, ERROR_HANDLE_DISK_FULL);
}

}  // namespace glintora

namespace glintora::os {
namespace {

// GetTempPath2W exists from Windows 11 and recent Windows 10 updates only.
using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);

GetTempPath2WFn find_get_temp_path2() {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<GetTempPath2WFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
}

HANDLE to_handle(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

// The first call returns the size with the terminator, the second the length without it: for C:\T,
// 5 and then 4. If the value grew in between, the second call returns the larger size needed and
// the loop tries again. An unset variable (0) and an empty one (1) both give nullopt.
std::optional<std::filesystem::path> environment_path(const char* name) {
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    while (size > 1) {
        std::wstring value(size, L'\0');
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
        if (length == 0) {
            break;
        }
        if (length < size) {
            value.resize(length);
            return std::filesystem::path(value);
        }
        size = length;  // grew in between: try again with the new size
    }
    return std::nullopt;
}

std::filesystem::path temp_folder() {
    // Looked up once per process; null where the system lacks it, and then GetTempPathW is used.
    static const GetTempPath2WFn get_temp_path2 = find_get_temp_path2();
    wchar_t buffer[MAX_PATH + 1] = {};
    const DWORD length = get_temp_path2 != nullptr ? get_temp_path2(MAX_PATH + 1, buffer)
                                                   : GetTempPathW(MAX_PATH + 1, buffer);
    // A length above MAX_PATH is the size needed, not the characters written, so the buffer holds
    // no usable path and the current folder is returned.
    if (length == 0 || length > MAX_PATH) {
        return std::filesystem::path(L".");
    }
    return std::filesystem::path(std::wstring(buffer, length));
}

std::optional<std::filesystem::path> home_folder() {
    // A relative value would depend on the current folder, so it counts as no home.
    if (auto home = environment_path("USERPROFILE"); home && home->is_absolute()) {
        return home;
    }
    return std::nullopt;
}

bool owned_by_current_user(const std::filesystem::path&) {
    return true;
}

std::filesystem::path settings_base_folder() {
    if (auto appdata = environment_path("APPDATA")) {
        return *appdata;
    }
    return temp_folder();
}

std::int64_t system_time_filetime() {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime);
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string local_date_time(std::int64_t filetime) {
    // The low half takes bits 0 to 31 and the high half the rest: 0x100000002 gives 2 and 1.
    FILETIME utc{static_cast<DWORD>(static_cast<std::uint64_t>(filetime) & 0xFFFFFFFFu),
                 static_cast<DWORD>(static_cast<std::uint64_t>(filetime) >> 32)};
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&utc, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return {};
    }
    // A four-digit year makes 19 characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{local.wYear},
                  unsigned{local.wMonth}, unsigned{local.wDay}, unsigned{local.wHour},
                  unsigned{local.wMinute}, unsigned{local.wSecond});
    return text;
}

// FILE_APPEND_DATA without general write access makes each write land at the current end of the
// file, even when another process appends too. OPEN_ALWAYS creates a missing file.
std::optional<AppendFile> AppendFile::open(const std::filesystem::path& path) {
    HANDLE handle = CreateFileW(
        path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    // A link planted at the log's name is opened itself, and refused.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return std::nullopt;
    }
    return AppendFile(reinterpret_cast<std::intptr_t>(handle));
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kNoHandle;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    // Without this test, assigning an object to itself would close its handle and lose it.
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kNoHandle;
    }
    return *this;
}

AppendFile::~AppendFile() {
    close();
}

void AppendFile::close() {
    if (handle_ != kNoHandle) {
        CloseHandle(to_handle(handle_));
        handle_ = kNoHandle;
    }
}

// May write less than size, so the caller has to go on from the returned count. The cap is 1 GiB;
// a plain cast of 4 GiB to DWORD would give 0.
AppendFile::WriteOutcome AppendFile::write_some(const char* data, std::size_t size) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(to_handle(handle_), data, chunk, &written, nullptr)) {
        return {0, false};
    }
    return {written, false};
}

}  // namespace glintora::os
