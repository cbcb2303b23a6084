// The process-loopback activation types of audioclientactivationparams.h,
// which mingw-w64 lacks, declared from their documented definitions.
#pragma once

#include <windows.h>

namespace glintora::win {

inline constexpr const wchar_t* kVirtualAudioDeviceProcessLoopback = L"VAD\\Process_Loopback";

enum AudioClientActivationType : int {
    kAudioClientActivationTypeDefault = 0,
    kAudioClientActivationTypeProcessLoopback = 1,
};

enum ProcessLoopbackMode : int {
    kProcessLoopbackModeIncludeTargetProcessTree = 0,
    kProcessLoopbackModeExcludeTargetProcessTree = 1,
};

struct AudioClientProcessLoopbackParams {
    DWORD TargetProcessId;
    ProcessLoopbackMode ProcessLoopbackMode;
};

struct AudioClientActivationParams {
    AudioClientActivationType ActivationType;
    union {
        AudioClientProcessLoopbackParams ProcessLoopbackParams;
    };
};

}  // namespace glintora::win
