// One process tree's sound (or everything but it) through WASAPI's process
// loopback: the running processes by executable name, the Windows build
// that decides whether it exists, and the asynchronous activation of its
// virtual device.
#pragma once

#include <audioclient.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.h"
#include "capture/audio/audio_app_source.h"

namespace glintora::win {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The running build of Windows (RtlGetVersion, which no manifest hides); 0
// when it cannot be read.
std::uint32_t windows_build();

// Every running process with its parent and executable file name.
std::vector<AppProcess> running_processes();

// An IAudioClient for process `process_id`'s tree, or for everything but
// it. Waits for the activation up to five seconds, less when `stop` is set.
Result<Microsoft::WRL::ComPtr<IAudioClient>> activate_process_loopback(
    std::uint32_t process_id, bool exclude, const std::atomic<bool>& stop);

}  // namespace glintora::win
