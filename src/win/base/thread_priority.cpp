/*
 * Raises the calling thread's scheduling through the MMCSS task "Capture" and returns a
 * ThreadPriorityBoost with a text that tells the outcome. On success it also carries a function
 * that undoes the boost. When the library, an entry point or the task is unavailable, the priority
 * stays as it was.
 */
#include "base/thread_priority.h"

#include <windows.h>

namespace glintora {
namespace {

// avrt.dll's entry points, looked up at run time: the multimedia class
// scheduler is absent from some Windows editions (and stubbed by wine).
using AvSetMmThreadCharacteristics = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
using AvRevertMmThreadCharacteristics = BOOL(WINAPI*)(HANDLE);

}  // namespace

ThreadPriorityBoost boost_current_thread_priority() {
    HMODULE avrt = LoadLibraryW(L"avrt.dll");
    if (avrt == nullptr) {
        return ThreadPriorityBoost("unchanged (no multimedia class scheduler)");
    }
    const auto set = reinterpret_cast<AvSetMmThreadCharacteristics>(
        reinterpret_cast<void*>(GetProcAddress(avrt, "AvSetMmThreadCharacteristicsW")));
    const auto revert = reinterpret_cast<AvRevertMmThreadCharacteristics>(
        reinterpret_cast<void*>(GetProcAddress(avrt, "AvRevertMmThreadCharacteristics")));
    DWORD task_index = 0;
    // Both entry points are required first, so no boost is made that could not be undone.
    HANDLE task = set != nullptr && revert != nullptr ? set(L"Capture", &task_index) : nullptr;
    if (task == nullptr) {
        const DWORD code = GetLastError();
        FreeLibrary(avrt);
        return ThreadPriorityBoost("unchanged (MMCSS \"Capture\" refused, error " +
                                   std::to_string(code) + ")");
    }
    // revert has to run on the boosted thread, and before FreeLibrary, which may unload its code.
    return ThreadPriorityBoost("MMCSS \"Capture\"", [avrt, revert, task] {
        revert(task);
        FreeLibrary(avrt);
    });
}

}  // namespace glintora
