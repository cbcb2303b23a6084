// The system's default-device changes for one open default source: an
// IMMNotificationClient registered on the device enumerator while the
// source is open, telling the source's DefaultDeviceWatch of each change.
#pragma once

#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <memory>
#include <optional>

#include "base/result.h"
#include "capture/audio/audio_default_follow.h"

namespace glintora::win {

// AudioFlow/AudioRole of a notification; absent for values we do not follow
// (eAll and the like).
std::optional<AudioFlow> audio_flow_of(EDataFlow flow);
std::optional<AudioRole> audio_role_of(ERole role);

// Registered from construction until destruction.
class DefaultDeviceRegistration {
  public:
    // Registers a client that tells `watch` of every default change.
    static Result<std::unique_ptr<DefaultDeviceRegistration>> create(
        Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator,
        std::shared_ptr<DefaultDeviceWatch> watch);
    ~DefaultDeviceRegistration();
    DefaultDeviceRegistration(const DefaultDeviceRegistration&) = delete;
    DefaultDeviceRegistration& operator=(const DefaultDeviceRegistration&) = delete;

    // The registered client (for tests: its reference count shows whether
    // the enumerator still holds it).
    IMMNotificationClient* client() const { return client_.Get(); }

  private:
    DefaultDeviceRegistration() = default;
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator_;
    Microsoft::WRL::ComPtr<IMMNotificationClient> client_;
};

}  // namespace glintora::win
