// The one-instance check at start: a client of the running instance that is caught while it
// starts or ends (its command line not readable yet, so it counts) must not end the program; a
// second instance that stays does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/InstanceCheck.h"

namespace {

struct InstanceCase {
    const char* name;
    std::vector<int> counts;  // what each look counts; the last one repeats
    bool expected;
    int expectedLooks;
};

class InstanceCheck : public testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceCheck, CountsAtEveryLook) {
    const InstanceCase& c = GetParam();
    int looks = 0;
    int pausedMs = 0;
    const bool another = AnotherInstanceRuns(
        [&] {
            const std::size_t i = std::min<std::size_t>(looks++, c.counts.size() - 1);
            return c.counts[i];
        },
        [&](int ms) { pausedMs += ms; });
    EXPECT_EQ(another, c.expected);
    EXPECT_EQ(looks, c.expectedLooks);
    EXPECT_EQ(pausedMs, (c.expectedLooks - 1) * kInstanceLookPauseMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstanceCheck,
    testing::Values(InstanceCase{"AloneStartsAtOnce", {1}, false, 1},
                    InstanceCase{"AClientThatEndsIsNoInstance", {2, 1}, false, 2},
                    InstanceCase{"AClientSlowToShowItsLineIsNoInstance", {2, 2, 2, 1}, false, 4},
                    InstanceCase{"AnInstanceThatStaysEndsThisOne", {2}, true, kInstanceLooks},
                    InstanceCase{"TwoOthersThatStayEndThisOne", {3, 2}, true, kInstanceLooks}),
    [](const testing::TestParamInfo<InstanceCase>& info) { return std::string(info.param.name); });

}  // namespace
