// Stand-ins for the parts of the program that the Windows build does not
// have yet: the main window with its web view, the device and monitor
// lists of the state report, and the export job. Each degrades the way the
// program's own failure paths do and logs what was asked.
#pragma once

#include <optional>
#include <string>

#include "base/log.h"
#include "page/app_services.h"

namespace glintora::win {

class LoggedMainWindow final : public MainWindowControl, public PageWindow {
  public:
    bool is_open() const override { return false; }
    void show(const std::optional<std::string>& page) override {
        log_line("main window requested" + (page ? " (page " + *page + ")" : std::string()) +
                 ": the window is not available in this build");
    }
    void destroy() override {}
    void run_script(std::string) override {}  // no page to run it in
};

class EmptyPlatformQueries final : public PlatformQueries {
  public:
    std::vector<AudioDevice> audio_devices() override { return {}; }
    std::vector<MonitorRect> monitors() override { return {}; }
};

class UnavailableExports final : public ExportStarter {
  public:
    Status start_export(ExportJob) override {
        return Error{"Exporting is not available in this build"};
    }
};

}  // namespace glintora::win
