/*
 * Runs list_monitors and choose_monitor over scripted adapters in place of real displays. list()
 * turns a Machine into the three callbacks that list_monitors takes, and labels() counts its
 * entries from 1 and has monitor_label write each text. The tests compare whole label lists, then
 * use the adapter and output indices kept in each entry to prove which output a number or a choice
 * leads to.
 */
#include "capture/monitor_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page/state_report.h"

namespace glintora {
namespace {

// A scripted machine: per adapter, its outputs' rectangles (nothing for an
// output whose description cannot be read).
using Machine = std::vector<std::vector<std::optional<MonitorRect>>>;

// Keeps its own position in the machine, so a listed entry can be traced back after unreadable
// outputs were left out.
struct Output {
    std::uint32_t adapter = 0;
    std::uint32_t index = 0;
    std::optional<MonitorRect> rect;
};

std::vector<ListedMonitor<Output>> list(const Machine& machine) {
    return list_monitors(
        [&](std::uint32_t a) -> std::optional<std::uint32_t> {
            return a < machine.size() ? std::optional(a) : std::nullopt;
        },
        [&](std::uint32_t a, std::uint32_t o) -> std::optional<Output> {
            // Two kinds of absence stay apart: past the end there is no output and the adapter is
            // finished, while an unreadable output is returned with an empty rect, so the ones
            // after it are still reached.
            if (o >= machine[a].size()) {
                return std::nullopt;
            }
            return Output{a, o, machine[a][o]};
        },
        [](const Output& output) { return output.rect; });
}

// The labels the page shows for `machine`, numbered as the report numbers them.
std::vector<std::string> labels(const Machine& machine) {
    std::vector<std::string> out;
    int number = 0;
    for (const auto& monitor : list(machine)) {
        out.push_back(monitor_label(++number, monitor.rect));
    }
    return out;
}

TEST(MonitorList, NumbersOutputsAcrossAdaptersInEnumerationOrder) {
    // Sizes are right minus left and bottom minus top: 4480 - 2560 and 0 - (-1920) both give 1920.
    // The primary is the one whose corner is at 0,0.
    const Machine two_adapters = {
        {MonitorRect{0, 0, 2560, 1440}, MonitorRect{2560, 0, 4480, 1080}},
        {MonitorRect{-1920, 0, 0, 1080}},
    };
    EXPECT_EQ(labels(two_adapters),
              (std::vector<std::string>{"Display 1 (2560x1440) - primary", "Display 2 (1920x1080)",
                                        "Display 3 (1920x1080)"}));
    const auto listed = list(two_adapters);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[2].output.adapter, 1u);
    EXPECT_EQ(listed[2].output.index, 0u);

    // The primary monitor on the second adapter, one left of it on the first.
    const Machine primary_second = {
        {MonitorRect{-1280, -200, 0, 824}},
        {MonitorRect{0, 0, 1920, 1200}},
    };
    EXPECT_EQ(
        labels(primary_second),
        (std::vector<std::string>{"Display 1 (1280x1024)", "Display 2 (1920x1200) - primary"}));
}

TEST(MonitorList, UnreadableOutputsAndEmptyAdaptersTakeNoNumber) {
    const Machine machine = {
        {std::nullopt, MonitorRect{0, 0, 1920, 1080}},
        {},
        {MonitorRect{1920, 0, 3840, 1080}, std::nullopt},
    };
    EXPECT_EQ(labels(machine), (std::vector<std::string>{"Display 1 (1920x1080) - primary",
                                                         "Display 2 (1920x1080)"}));
    // Index 1 (the second label) captures the third adapter's first output.
    const auto listed = list(machine);
    const auto* chosen = choose_monitor(listed, 1);
    ASSERT_NE(chosen, nullptr);
    // The empty second adapter takes no display number but still counts in the adapter index,
    // hence 2 here.
    EXPECT_EQ(chosen->output.adapter, 2u);
    EXPECT_EQ(chosen->output.index, 0u);

    EXPECT_TRUE(list({}).empty());
    EXPECT_TRUE(list({{}, {std::nullopt}}).empty());
}

TEST(MonitorList, ChoiceFallsBackToTheFirstMonitor) {
    const std::vector<int> monitors = {10, 20};
    struct Case {
        std::uint64_t index;
        int chosen;
    };
    // Index 2 is the first one past the end; UINT64_MAX would become -1 if it were narrowed to a
    // signed type.
    for (const Case& c :
         {Case{0, 10}, Case{1, 20}, Case{2, 10}, Case{3, 10}, Case{UINT64_MAX, 10}}) {
        const int* chosen = choose_monitor(monitors, c.index);
        ASSERT_NE(chosen, nullptr) << c.index;
        EXPECT_EQ(*chosen, c.chosen) << c.index;
    }
    EXPECT_EQ(choose_monitor(std::vector<int>{}, 0), nullptr);
}

}  // namespace
}  // namespace glintora
