// The state report's device and monitor lists from the real Core Audio and
// DXGI under wine, with the private PulseAudio daemon and Xvfb display of
// with_devices.sh: wine's audio driver offers the daemon's null sink and its
// sources as endpoints, and wine's DXGI the display's one screen.
#include "win/platform_queries.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <iostream>
#include <string>

#include "capture/audio_source_device.h"
#include "page/state_report.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

using nlohmann::json;

// The main thread's apartment, as the program has it when it builds reports.
class PlatformQueriesTest : public ::testing::Test {
  protected:
    void SetUp() override { com_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }
    void TearDown() override {
        if (com_) {
            CoUninitialize();
        }
    }

    json report() {
        AppServices services{app_.recorder,
                             app_.shell,
                             app_.hotkey,
                             app_.startup,
                             queries_,
                             app_.page,
                             app_.exports,
                             app_.main_thread,
                             app_.clips_folder,
                             app_.services.settings_file,
                             app_.services.log_file};
        return build_state_report(app_.state, services);
    }

    bool com_ = false;
    test::FakeApp app_;
    win::WindowsPlatformQueries queries_;
};

TEST_F(PlatformQueriesTest, ReportListsTheDaemonsEndpoints) {
    const json devices = report()["devices"];
    std::cout << devices.dump(2) << "\n";
    ASSERT_TRUE(devices.is_array());
    json sink;
    bool outputs_done = false;
    for (const json& device : devices) {
        // Output endpoints first, then input endpoints.
        if (!device["isOutput"].get<bool>()) {
            outputs_done = true;
        } else {
            EXPECT_FALSE(outputs_done) << devices.dump();
        }
        EXPECT_FALSE(device["id"].get<std::string>().empty()) << device.dump();
        if (device["name"] == "Glintora-Test-Sink" && device["isOutput"] == true) {
            sink = device;
        }
    }
    ASSERT_TRUE(sink.is_object()) << devices.dump();
    EXPECT_TRUE(outputs_done) << "no input endpoint: " << devices.dump();
}

// Each listed id is a source id the capture opens: the same endpoint (by
// its name), in loopback exactly when the list calls it an output.
TEST_F(PlatformQueriesTest, ListedIdsOpenAsTheirEndpoints) {
    auto capture = create_audio_capture();
    const std::atomic<bool> stop{false};
    for (const AudioDevice& device : queries_.audio_devices()) {
        SCOPED_TRACE(device.id);
        auto opened = capture->open(device.id, stop);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ((*opened)->friendly_name(), device.name);
        EXPECT_EQ((*opened)->loopback(), device.is_output);
    }
}

TEST_F(PlatformQueriesTest, ReportListsTheDisplayAsThePrimaryMonitor) {
    const std::string label = "Display 1 (" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                              std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ") - primary";
    EXPECT_EQ(report()["monitors"], json::array({label}));
}

}  // namespace
}  // namespace glintora
