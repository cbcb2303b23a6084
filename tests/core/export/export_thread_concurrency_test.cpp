// The export thread as the page's `export` command uses it: one export at
// a time, the outcome posted with its request id, and a program that
// closes during an export waits for the thread.
#include "export/export_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "export/waiting_export_poster.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;

class NoMedia final : public ExportMedia {
  public:
    Status open_device() override { return Error{"unused"}; }
    Result<TransformRunner> create_decoder(VideoCodec, std::uint32_t, std::uint32_t) override {
        return Error{"unused"};
    }
    Result<VideoEncoder> create_encoder(const VideoEncoderSettings&) override {
        return Error{"unused"};
    }
    Result<std::unique_ptr<FrameConverter>> create_converter(const ConversionPlan&, bool) override {
        return Error{"unused"};
    }
};

// Exports that wait at their first step until the gate opens.
ExportEnvironment gated(std::atomic<bool>& gate) {
    ExportEnvironment environment;
    environment.media = [&gate] {
        while (!gate.load()) {
            std::this_thread::sleep_for(1ms);
        }
        return std::make_unique<NoMedia>();
    };
    return environment;
}

TEST(ExportThreadConcurrency, OneExportAtATimeReportingItsOutcomeWithItsId) {
    test::TempDir dir;
    auto poster = std::make_shared<WaitingExportPoster>();
    std::atomic<bool> gate{false};
    ExportThreadStarter starter(poster, gated(gate));

    ExportJob job;
    job.source = dir / "missing.mp4";
    job.request_id = 41;
    ASSERT_TRUE(starter.start_export(job));
    job.request_id = 42;
    EXPECT_EQ(starter.start_export(job).message(), "An export is already running.");
    EXPECT_EQ(poster->wait(20ms), nullptr);

    gate = true;
    auto notification = poster->wait(10s);
    ASSERT_TRUE(notification);
    const auto* outcome = std::get_if<ExportOutcome>(notification.get());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->request_id, 41u);
    EXPECT_THAT(outcome->output.message(), ::testing::StartsWith("Couldn't read the clip: "));

    // Once the outcome is out, the next export is accepted at once.
    job.request_id = 43;
    ASSERT_TRUE(starter.start_export(job));
    notification = poster->wait(10s);
    ASSERT_TRUE(notification);
    EXPECT_EQ(std::get<ExportOutcome>(*notification).request_id, 43u);
}

TEST(ExportThreadConcurrency, ClosingWaitsForTheRunningExport) {
    auto poster = std::make_shared<WaitingExportPoster>();
    std::atomic<bool> gate{false};
    auto starter = std::make_unique<ExportThreadStarter>(poster, gated(gate));
    ExportJob job;
    job.source = "/nonexistent/clip.mp4";
    ASSERT_TRUE(starter->start_export(job));

    std::atomic<bool> closed{false};
    std::thread closer([&] {
        starter.reset();
        closed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(closed);
    gate = true;
    closer.join();
    EXPECT_TRUE(closed);
    auto notification = poster->wait(10s);
    ASSERT_TRUE(notification);
    EXPECT_TRUE(std::holds_alternative<ExportOutcome>(*notification));
}

}  // namespace
}  // namespace glintora
