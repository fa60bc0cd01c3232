// One turn of a window's pump over the loop: what it runs and when it asks to look again.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "app/event_loop.h"
#include "clock/clock.h"
#include "face/window_loop.h"
#include "hid/sim/virtual_clock.h"

namespace {

// The virtual clock starts well above zero so that a turn that moves it shows up as START plus the
// step, for example START + 250.
constexpr int64_t START = 1'000'000;

// One row of the table: the kind of loop, how it is filled, and what the busy rule and the worker
// flag answer, followed by the PumpStep, the fired timers and the clock reading expected after a
// single turn.
struct PumpCase {
    const char* name;
    bool virtualTime;
    std::function<void(CEventLoop&)> setUp;
    bool busy;           // the loop's busy rule: a job holds virtual time
    bool workerRunning;  // a worker of the controller runs (perhaps waiting for a box)
    // True when the turn asks to be run again at once, with no wait.
    bool again;
    // A delay before the next look; nullopt with again false is the case where the window waits
    // for a post.
    std::optional<int> laterMs;
    std::vector<int> ticks;  // timers fired by the turn
    // The clock reading after the turn. Only the virtual idle case moves it, by exactly the
    // earliest timer's delay.
    int64_t clockAfter;
};

// Each test gets a fresh clock at START and installs it as the process clock for the length of
// that test.
class WindowPump : public ::testing::TestWithParam<PumpCase> {
protected:
    // The process clock is the loop's, and it moves only when the loop moves it.
    void SetUp() override { SetClock(&m_clock); }
    // Clears the process clock so that no later test reads this fixture's clock once the fixture
    // is destroyed.
    void TearDown() override { SetClock(nullptr); }
    CVirtualClock m_clock{START};
};

TEST_P(WindowPump, OneTurn) {
    const PumpCase& c = GetParam();
    // The same clock object goes in through either interface, and the cast picks the constructor:
    // as an IManualClock the loop drives virtual time, as an IClock it runs on real time.
    std::optional<CEventLoop> loop;
    if (c.virtualTime)
        loop.emplace(static_cast<IManualClock&>(m_clock));
    else
        loop.emplace(static_cast<IClock&>(m_clock));
    std::vector<int> ticks;
    // Records fired timer ids in firing order, so a turn that fires two timers would show both.
    loop->SetTimerHandler([&](int id) { ticks.push_back(id); });
    // Reads the case's flag each time the loop asks, so the busy answer stays fixed for the whole
    // turn.
    loop->SetBusyPredicate([&] { return c.busy; });
    // Runs after the handlers are set, so any timer or post the setup adds is seen by the same
    // loop that records it.
    c.setUp(*loop);

    // The worker flag comes from the case: a running worker keeps a virtual loop looking back
    // after 1 ms even when the loop itself holds nothing.
    const PumpStep step = PumpWindowLoop(*loop, c.workerRunning);
    EXPECT_EQ(step.again, c.again);
    EXPECT_EQ(step.laterMs, c.laterMs);
    EXPECT_EQ(ticks, c.ticks);
    // Real-time rows expect START, because only a virtual loop moves this clock.
    EXPECT_EQ(m_clock.NowMs(), c.clockAfter);
}

// Timer 1 waits 5000 ms and timer 2 waits 250 ms, so 2 is the earliest. A real-time turn asks to
// look again in 250 ms, and a virtual idle turn fires 2 and moves the clock to START + 250.
void TwoTimers(CEventLoop& loop) {
    loop.SetTimer(1, 5000);
    loop.SetTimer(2, 250);
}
// An empty loop: with no worker running, both kinds of loop wait for a post.
void Nothing(CEventLoop&) {}

// Each case is named by its name field, which holds only letters, as test names need.
INSTANTIATE_TEST_SUITE_P(
    Turns, WindowPump,
    ::testing::Values(PumpCase{.name = "RealTimePostRunsAndLooksAgainAtOnce",
                               .virtualTime = false,
                               .setUp = [](CEventLoop& l) { l.Post([] {}); },
                               .busy = false,
                               .workerRunning = false,
                               .again = true,
                               .laterMs = std::nullopt,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "RealTimeLooksAgainAtTheEarliestTimer",
                               .virtualTime = false,
                               .setUp = TwoTimers,
                               .busy = false,
                               .workerRunning = false,
                               .again = false,
                               .laterMs = 250,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "RealTimeWithNothingWaitsForAPost",
                               .virtualTime = false,
                               .setUp = Nothing,
                               .busy = false,
                               .workerRunning = false,
                               .again = false,
                               .laterMs = std::nullopt,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "QuitLoopRunsNothing",
                               .virtualTime = false,
                               .setUp =
                                   [](CEventLoop& l) {
                                       // The timer, the post and the quit are all queued before
                                       // the turn, so the case shows that a quit turn skips work
                                       // that is already waiting.
                                       l.SetTimer(3, 10);
                                       // Fails the test if it ever runs, which turns the empty
                                       // expected list into a real check.
                                       l.Post([] { ADD_FAILURE() << "ran after the quit"; });
                                       // After the quit, the turn runs neither this post nor timer
                                       // 3 and asks for no further look.
                                       l.Quit();
                                   },
                               .busy = false,
                               .workerRunning = false,
                               .again = false,
                               .laterMs = std::nullopt,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "VirtualIdleFiresTheEarliestTimer",
                               .virtualTime = true,
                               .setUp = TwoTimers,
                               .busy = false,
                               .workerRunning = false,
                               .again = true,
                               .laterMs = std::nullopt,
                               .ticks = {2},
                               .clockAfter = START + 250},
                      PumpCase{.name = "VirtualBusyLooksAgainSoonWithoutMovingTime",
                               .virtualTime = true,
                               .setUp = TwoTimers,
                               .busy = true,
                               .workerRunning = true,
                               .again = false,
                               .laterMs = 1,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "VirtualWorkerWaitingForABoxKeepsTheWindowLooking",
                               .virtualTime = true,
                               .setUp = Nothing,
                               .busy = false,
                               .workerRunning = true,
                               .again = false,
                               .laterMs = 1,
                               .ticks = {},
                               .clockAfter = START},
                      PumpCase{.name = "VirtualWithNothingWaitsForAPost",
                               .virtualTime = true,
                               .setUp = Nothing,
                               .busy = false,
                               .workerRunning = false,
                               .again = false,
                               .laterMs = std::nullopt,
                               .ticks = {},
                               .clockAfter = START}),
    [](const ::testing::TestParamInfo<PumpCase>& info) { return info.param.name; });

}  // namespace
