// The sources that move, on wine's Core Audio: the default-device
// notification client registers on the device enumerator, turns
// notifications into moves of the source's watch and is let go when
// unregistered; an application source, which wine cannot record, is a
// clear message and silence, not a failed recording.
#include <cstddef>

#include "capture/audio/audio_source_device.h"
#include "capture/audio/audio_source_thread.h"
#include "win/base/com_apartment.h"
#include "win/capture/process_loopback_types.h"
#include "win/capture/wasapi_default_watch.h"
#include "win/capture/wasapi_process_loopback.h"
#include "win/shell/platform_queries.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <iostream>
#include <thread>

namespace glintora {
namespace {

using Microsoft::WRL::ComPtr;

class DefaultDeviceRegistrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(
            __uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
            reinterpret_cast<void**>(enumerator_.GetAddressOf())));
    }
    void TearDown() override { enumerator_.Reset(); }

    win::MtaGuard apartment_;
    ComPtr<IMMDeviceEnumerator> enumerator_;
};

TEST_F(DefaultDeviceRegistrationTest, RegistersTellsTheWatchAndUnregisters) {
    auto watch = std::make_shared<DefaultDeviceWatch>(SourceKind::DefaultOutput, "{speakers}");
    auto registration = win::DefaultDeviceRegistration::create(enumerator_, watch);
    ASSERT_TRUE(registration) << registration.message();
    ComPtr<IMMNotificationClient> client = (*registration)->client();
    client->AddRef();
    const ULONG registered = client->Release();
    std::cout << "[ wine     ] references while registered: " << registered << "\n";

    // What the audio service calls, as it calls it: repeats of the open
    // device and other roles or flows leave the source alone.
    client->OnDefaultDeviceChanged(eRender, eConsole, L"{speakers}");
    client->OnDefaultDeviceChanged(eRender, eCommunications, L"{headset}");
    client->OnDefaultDeviceChanged(eCapture, eConsole, L"{mic}");
    client->OnDeviceStateChanged(L"{headset}", DEVICE_STATE_ACTIVE);
    EXPECT_FALSE(watch->moved());
    client->OnDefaultDeviceChanged(eRender, eMultimedia, L"{headset}");
    EXPECT_TRUE(watch->moved());

    ComPtr<IUnknown> unknown;
    EXPECT_HRESULT_SUCCEEDED(client.As(&unknown));
    ComPtr<IMMDevice> not_it;
    EXPECT_EQ(client.As(&not_it), E_NOINTERFACE);

    // Unregistered with the registration: the enumerator no longer knows it.
    registration->reset();
    EXPECT_HRESULT_FAILED(enumerator_->UnregisterEndpointNotificationCallback(client.Get()));
    // The registration's reference is gone, and any the enumerator held.
    unknown.Reset();
    client->AddRef();
    const ULONG left = client->Release();
    std::cout << "[ wine     ] references after: " << left << "\n";
    EXPECT_LE(left, registered - 1);
}

TEST(DefaultDeviceRegistration, ANullEnumeratorIsAnError) {
    auto registration = win::DefaultDeviceRegistration::create(
        nullptr, std::make_shared<DefaultDeviceWatch>(SourceKind::DefaultInput, "{mic}"));
    ASSERT_FALSE(registration);
    EXPECT_NE(registration.message().find("80004003"), std::string::npos) << registration.message();
}

// The documented layout: a 4-byte type, then the loopback parameters.
TEST(ProcessLoopbackTypes, LayoutIsTheDocumentedOne) {
    EXPECT_EQ(sizeof(win::AudioClientProcessLoopbackParams), 8u);
    EXPECT_EQ(offsetof(win::AudioClientProcessLoopbackParams, ProcessLoopbackMode), 4u);
    EXPECT_EQ(sizeof(win::AudioClientActivationParams), 12u);
    EXPECT_EQ(offsetof(win::AudioClientActivationParams, ProcessLoopbackParams), 4u);
    EXPECT_EQ(win::kProcessLoopbackModeExcludeTargetProcessTree, 1);
    EXPECT_EQ(win::kAudioClientActivationTypeProcessLoopback, 1);
    EXPECT_STREQ(win::kVirtualAudioDeviceProcessLoopback, L"VAD\\Process_Loopback");
}

TEST(ApplicationSourceOnWine, IsAClearMessageAndSilenceNotAFailedRecording) {
    const std::uint32_t build = win::windows_build();
    std::cout << "[ wine     ] Windows build " << build << "\n";
    EXPECT_GT(build, 0u);
    // This very test program runs: it is found among the processes.
    bool found = false;
    for (const auto& process : win::running_processes()) {
        found = found || same_app_identity(process.identity, "win_tests.exe");
    }
    EXPECT_TRUE(found);

    std::atomic<bool> stop{false};
    auto capture = create_audio_capture();
    for (const char* id : {"app:win_tests.exe", "app-except:win_tests.exe", "app:absent.exe"}) {
        SCOPED_TRACE(id);
        auto opened = capture->open(id, stop);
        if (build < kProcessLoopbackBuild) {
            ASSERT_FALSE(opened);
            EXPECT_EQ(opened.message(), process_loopback_unsupported_message(build));
            continue;
        }
        // A wine that reports a newer build: an absent application waits,
        // a present one is recorded or refused with the system's message.
        if (opened) {
            std::cout << "[ wine     ] " << id << ": opened, waiting " << (*opened)->waiting()
                      << "\n";
        } else {
            std::cout << "[ wine     ] " << id << ": " << opened.message() << "\n";
            EXPECT_NE(opened.message().find("(0x"), std::string::npos);
        }
    }

    // The Audio page offers applications only where they can be recorded.
    win::WindowsPlatformQueries queries;
    const ApplicationChoices choices = queries.audio_applications();
    EXPECT_EQ(choices.offered, build >= kProcessLoopbackBuild);
    EXPECT_EQ(choices.except, build >= kProcessLoopbackBuild);

    // On the capture thread the source is marked and silent, once logged.
    AudioCaptureInputs inputs{"app:win_tests.exe", "Game", std::make_shared<SourceTimeline>(0),
                              std::make_shared<LevelCell>(), std::make_shared<SourceStatusCell>()};
    AudioCaptureServices services;
    services.capture = [] { return create_audio_capture(); };
    std::thread thread([&] { run_audio_capture(inputs, services, stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const SourceCondition condition = inputs.status->get();
    stop = true;
    thread.join();
    std::cout << "[ wine     ] condition " << source_state_name(condition.state) << ": "
              << condition.reason << "\n";
    if (build < kProcessLoopbackBuild) {
        EXPECT_EQ(condition.state, SourceState::Unavailable);
        EXPECT_EQ(condition.reason, process_loopback_unsupported_message(build));
    }
    EXPECT_EQ(inputs.level->exchange_zero(), 0.0f);
}

}  // namespace
}  // namespace glintora
