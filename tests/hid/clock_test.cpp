// The clock seam's sleep to a deadline, as a clock that keeps whole milliseconds inherits it:
// it never ends before the deadline, and costs nothing once the deadline has passed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "hid/clock.h"

namespace {

class CMillisecondClock final : public IClock {
public:
    int64_t NowMs() override { return now; }
    void SleepMs(int64_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    int64_t now = 5000;
    std::vector<int64_t> sleeps;
};

TEST(ClockSleepUntil, SleepsTheWholeMillisecondsThatReachTheDeadline) {
    struct Case {
        int64_t deadlineUs;
        std::vector<int64_t> sleeps;
        int64_t endMs;
    };
    for (const Case& c : {Case{.deadlineUs = 5'002'000, .sleeps = {2}, .endMs = 5002},
                          Case{.deadlineUs = 5'002'500, .sleeps = {3}, .endMs = 5003},
                          Case{.deadlineUs = 5'000'001, .sleeps = {1}, .endMs = 5001},
                          Case{.deadlineUs = 5'000'000, .sleeps = {}, .endMs = 5000},
                          Case{.deadlineUs = 4'000'000, .sleeps = {}, .endMs = 5000}}) {
        SCOPED_TRACE(c.deadlineUs);
        CMillisecondClock clock;
        EXPECT_EQ(clock.NowUs(), 5'000'000);
        clock.SleepUntilUs(c.deadlineUs);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        EXPECT_EQ(clock.NowMs(), c.endMs);
    }
}

TEST(ClockSleepUntil, TheSystemClocksMicrosecondsAreItsMilliseconds) {
    CSystemClock clock;
    const int64_t beforeMs = clock.NowMs();
    const int64_t us = clock.NowUs();
    const int64_t afterMs = clock.NowMs();
    EXPECT_GE(us / 1000, beforeMs);
    EXPECT_LE(us / 1000, afterMs);
}

}  // namespace
