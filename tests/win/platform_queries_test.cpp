// The state report's device and monitor lists from the real Core Audio and
// DXGI under wine, with the private PulseAudio daemon and Xvfb display of
// with_devices.sh: wine's audio driver offers the daemon's null sink and its
// sources as endpoints, and wine's DXGI the display's one screen.
#include "win/shell/platform_queries.h"

#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "capture/audio/audio_source_device.h"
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

// The null sink "glintora_test" and its monitor, the daemon's only source
// (wine adds a "PulseAudio" endpoint for the default device each way).
TEST_F(PlatformQueriesTest, ReportListsTheDaemonsEndpoints) {
    const json devices = report()["devices"];
    ASSERT_TRUE(devices.is_array());
    int sinks = 0;
    int monitors = 0;
    bool inputs_begun = false;
    for (const json& device : devices) {
        const bool output = device["isOutput"].get<bool>();
        // Output endpoints first, then input endpoints.
        EXPECT_FALSE(output && inputs_begun) << devices.dump(1);
        inputs_begun = inputs_begun || !output;
        EXPECT_FALSE(device["id"].get<std::string>().empty()) << device.dump();
        sinks += device["name"] == "Glintora-Test-Sink" && output ? 1 : 0;
        monitors += device["name"] == "Monitor of Glintora-Test-Sink" && !output ? 1 : 0;
    }
    EXPECT_EQ(sinks, 1) << devices.dump(1);
    EXPECT_EQ(monitors, 1) << devices.dump(1);
}

// Each listed id is a source id the capture opens: the same endpoint (by
// its name), in loopback exactly when the list calls it an output.
TEST_F(PlatformQueriesTest, ListedIdsOpenAsTheirEndpoints) {
    auto capture = create_audio_capture();
    const std::atomic<bool> stop{false};
    const auto devices = queries_.audio_devices();
    ASSERT_FALSE(devices.empty());
    for (const AudioDevice& device : devices) {
        SCOPED_TRACE(device.id);
        auto opened = capture->open(device.id, stop);
        ASSERT_TRUE(opened) << opened.message();
        EXPECT_EQ((*opened)->friendly_name(), device.name);
        EXPECT_EQ((*opened)->loopback(), device.is_output);
    }
}

// with_devices.sh's Xvfb has one 1280x720 screen.
TEST_F(PlatformQueriesTest, ReportListsTheDisplayAsThePrimaryMonitor) {
    EXPECT_EQ(report()["monitors"], json::array({"Display 1 (1280x720) - primary"}));
}

}  // namespace
}  // namespace glintora
