// Property: the local clock text of a time stamp is that second's own "%H:%M:%S", whatever
// seconds were formatted before (the text is kept per second, and a kept text never answers for
// another second).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "TestSupport.h"
#include "platform/LocalTime.h"

namespace {

// The expected text under TZ=UTC, by arithmetic alone.
std::string UtcClock(std::time_t seconds) {
    const long s = static_cast<long>(seconds % 86400);
    char text[16];
    std::snprintf(text, sizeof(text), "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string Clock(std::time_t seconds) {
    char text[16];
    platform::FormatLocalClock(seconds, text);
    return text;
}

class LocalClock : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override {
        m_Tz.reset();
        tzset();
    }
    std::optional<testsupport::ScopedEnv> m_Tz{std::in_place, "TZ", "UTC"};
};

TEST_F(LocalClock, EachSecondGetsItsOwnText) {
    struct {
        const char* name;
        std::time_t seconds;
    } const kSequence[] = {
        {"Midnight", 0},         {"Afternoon", 47045},  {"SameAgain", 47045},
        {"NextSecond", 47046},   {"BackToMidnight", 0}, {"SameClockNextDay", 86400 + 47045},
        {"SecondBefore", 47044}, {"LastOfDay", 86399},
    };
    for (const auto& step : kSequence) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(Clock(step.seconds), UtcClock(step.seconds));
    }
}

}  // namespace
