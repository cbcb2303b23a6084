#include "capture/rebuild_policy.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace glintora {
namespace {

struct Step {
    RunEnd end;
    bool delivered_frames;
    std::uint32_t wait_slices;  // 50 ms each
};

struct PolicyCase {
    const char* name;
    std::vector<Step> steps;
};

class RebuildPolicyRules : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RebuildPolicyRules, WaitsFollowTheRunsInOrder) {
    RebuildPolicy policy;
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(policy.after_run(steps[i].end, steps[i].delivered_frames), steps[i].wait_slices)
            << GetParam().name << ", step " << i;
    }
}

constexpr auto kLost = RunEnd::AccessLost;
constexpr auto kFailed = RunEnd::Failed;

INSTANTIATE_TEST_SUITE_P(
    Sequences, RebuildPolicyRules,
    ::testing::Values(
        // Alt-tabbing all session long: every loss after frames is rebuilt
        // at once, however many there were.
        PolicyCase{"many losses after frames",
                   {{kLost, true, 0},
                    {kLost, true, 0},
                    {kLost, true, 0},
                    {kLost, true, 0},
                    {kLost, true, 0},
                    {kLost, true, 0}}},
        // The secure desktop refuses duplication for a while: back off
        // 200 ms three times, then 2 s, until a rebuild delivers frames.
        PolicyCase{"failed rebuilds back off, frames reset",
                   {{kLost, true, 0},
                    {kFailed, false, 4},
                    {kFailed, false, 4},
                    {kFailed, false, 4},
                    {kFailed, false, 40},
                    {kFailed, false, 40},
                    {kLost, true, 0},
                    {kFailed, false, 4}}},
        // A duplication lost before its first frame is a rebuild that did
        // not work: it counts, so a loss that repeats does not spin.
        PolicyCase{"losses without frames count as failures",
                   {{kLost, false, 4}, {kLost, false, 4}, {kLost, false, 4}, {kLost, false, 40}}},
        // An error after frames had flowed starts the count again.
        PolicyCase{"an error after frames waits the first step",
                   {{kFailed, false, 4},
                    {kFailed, false, 4},
                    {kFailed, false, 4},
                    {kFailed, false, 40},
                    {kFailed, true, 4},
                    {kFailed, false, 4}}}),
    [](const ::testing::TestParamInfo<PolicyCase>& param_info) {
        std::string name = param_info.param.name;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                c = '_';
            }
        }
        return name;
    });

}  // namespace
}  // namespace glintora
