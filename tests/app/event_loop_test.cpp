/*
 * Checks CEventLoop against a virtual clock, where the loop jumps the clock straight to the next
 * deadline instead of sleeping. The tests cover timer order and periods, re-arming and killing,
 * posted tasks and commands running in post order before time moves, wake sources, a busy
 * predicate that holds time still, and a waker that hears only of new work and only from its
 * current owner. The fixture records every timer tick as its id and the clock time at firing. One
 * test uses the system clock and a second thread to show that a cross-thread post and Quit end
 * Run.
 */
#include "app/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "app/semaphore.h"
#include "hid/sim/virtual_clock.h"

namespace {

class VirtualLoop : public ::testing::Test {
protected:
    // Each tick is stored with the virtual time it fired at, so tests compare exact deadlines
    // rather than counts.
    VirtualLoop() {
        m_loop.SetTimerHandler([this](int id) { m_ticks.emplace_back(id, m_clock.NowMs()); });
    }
    // Must equal the clock's starting value on the next line, or every expected time is off by the
    // difference.
    int64_t Start() const { return 1'000'000; }

    CVirtualClock m_clock{1'000'000};
    CEventLoop m_loop{m_clock};
    std::vector<std::pair<int, int64_t>> m_ticks;
};

TEST_F(VirtualLoop, JumpsToTimerDeadlinesWithoutWaiting) {
    m_loop.SetTimer(1, 5000);
    m_loop.SetTimer(2, 3000);
    // Periods repeat from arming: id 2 fires at 3000, 6000 and 9000, id 1 at 5000 and 10000. The
    // next ticks (12000 and 15000) lie past the 11000 limit, and the clock stops exactly at the
    // limit.
    m_loop.RunFor(11'000);
    const std::vector<std::pair<int, int64_t>> expected = {{2, Start() + 3000},
                                                           {1, Start() + 5000},
                                                           {2, Start() + 6000},
                                                           {2, Start() + 9000},
                                                           {1, Start() + 10000}};
    EXPECT_EQ(m_ticks, expected);
    EXPECT_EQ(m_clock.NowMs(), Start() + 11'000);
}

TEST_F(VirtualLoop, ArmingAnArmedTimerRestartsItsPeriod) {
    m_loop.SetTimer(7, 5000);
    m_loop.RunFor(2000);
    // Re-arming at 2000 restarts the period, so the one tick lands at 2000 + 5000 = 7000, not at
    // the first deadline of 5000.
    m_loop.SetTimer(7, 5000);
    m_loop.RunUntil([this] { return !m_ticks.empty(); }, 60'000);
    ASSERT_EQ(m_ticks.size(), 1u);
    EXPECT_EQ(m_ticks[0].second, Start() + 7000);
}

TEST_F(VirtualLoop, KilledTimerNeverTicksAndAnIdleLoopStopsAtTheLimit) {
    m_loop.SetTimer(3, 100);
    m_loop.KillTimer(3);
    EXPECT_FALSE(m_loop.IsTimerArmed(3));
    EXPECT_FALSE(m_loop.RunUntil([] { return false; }, 50'000));
    EXPECT_TRUE(m_ticks.empty());
    EXPECT_EQ(m_clock.NowMs(), Start() + 50'000);
    // A period of zero is refused, and SetTimer reports it by returning false.
    EXPECT_FALSE(m_loop.SetTimer(4, 0));
}

TEST_F(VirtualLoop, PostedTasksRunInOrderBeforeTimeMoves) {
    std::vector<int> order;
    m_loop.SetTimer(1, 10);
    m_loop.Post([&] { order.push_back(1); });
    m_loop.Post([&] { order.push_back(2); });
    EXPECT_TRUE(m_loop.RunOne());
    EXPECT_TRUE(m_loop.RunOne());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // The 10 ms timer is armed, but each RunOne served a posted task first, so the clock has not
    // moved.
    EXPECT_EQ(m_clock.NowMs(), Start());
}

TEST_F(VirtualLoop, WakeSourceFiresWhenTheClockReachesIt) {
    std::optional<int64_t> next = Start() + 300;
    int fired = 0;
    // The first callable reports the next wake time and the second is run when the clock reaches
    // it. Resetting `next` leaves no deadline, so Run returns with the clock at 300.
    m_loop.AddWakeSource([&] { return next; },
                         [&] {
                             ++fired;
                             next.reset();
                         });
    m_loop.Run();  // returns when nothing is left
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(m_clock.NowMs(), Start() + 300);
}

TEST_F(VirtualLoop, TimeStandsStillWhileAWorkerIsBusy) {
    std::atomic<bool> busy{true};
    // While the predicate is true the loop does not move the clock itself; only the worker's own
    // Advance of 1000 does, and the tick still comes at the 5000 deadline.
    m_loop.SetBusyPredicate([&] { return busy.load(); });
    m_loop.SetTimer(1, 5000);
    std::thread worker([&] {
        m_clock.Advance(1000);  // the worker's own exchanges move time
        m_loop.Post([&] { busy = false; });
    });
    m_loop.RunUntil([this] { return !m_ticks.empty(); }, 60'000);
    worker.join();
    ASSERT_EQ(m_ticks.size(), 1u);
    EXPECT_EQ(m_ticks[0].second, Start() + 5000);
}

TEST_F(VirtualLoop, CommandsTakeTheirTurnAmongTasksAndNoneRunsAfterQuit) {
    std::vector<int> order;
    m_loop.SetCommandHandler([&](int id) { order.push_back(id); });
    m_loop.PostCommand(5);
    m_loop.Post([&] { order.push_back(-1); });
    m_loop.PostCommand(6);
    // Tasks and commands share one queue: RunOne serves one entry per call and returns false when
    // none is left.
    while (m_loop.RunOne()) {
    }
    EXPECT_EQ(order, (std::vector<int>{5, -1, 6}));
    // After Quit a posted command is not run and RunOne returns false.
    m_loop.Quit();
    m_loop.PostCommand(7);
    EXPECT_FALSE(m_loop.RunOne());
    EXPECT_EQ(order, (std::vector<int>{5, -1, 6}));
}

TEST_F(VirtualLoop, NextTimerDeadlineIsTheEarliestArmedOne) {
    EXPECT_EQ(m_loop.NextTimerDeadline(), std::nullopt);
    m_loop.SetTimer(1, 5000);
    m_loop.SetTimer(2, 300);
    EXPECT_EQ(m_loop.NextTimerDeadline(), Start() + 300);
    m_loop.KillTimer(2);
    EXPECT_EQ(m_loop.NextTimerDeadline(), Start() + 5000);
}

// A window that pumps the loop hears of everything that gives the loop new work, and of
// nothing else.
TEST_F(VirtualLoop, TheWakerHearsOfPostsAndArmedTimersOnly) {
    struct Case {
        const char* name;
        std::function<void(CEventLoop&)> act;
        int wakes;
    };
    // Each case gets a fresh loop so wake counts do not carry over; a refused timer and a kill
    // give the loop no new work, so neither wakes.
    const Case cases[] = {
        {.name = "Post", .act = [](CEventLoop& l) { l.Post([] {}); }, .wakes = 1},
        {.name = "PostCommand", .act = [](CEventLoop& l) { l.PostCommand(3); }, .wakes = 1},
        {.name = "SetTimer", .act = [](CEventLoop& l) { l.SetTimer(9, 100); }, .wakes = 1},
        {.name = "RefusedTimer", .act = [](CEventLoop& l) { l.SetTimer(9, 0); }, .wakes = 0},
        {.name = "KillTimer", .act = [](CEventLoop& l) { l.KillTimer(9); }, .wakes = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEventLoop loop(m_clock);
        int wakes = 0;
        loop.SetWaker(this, [&] { ++wakes; });
        c.act(loop);
        EXPECT_EQ(wakes, c.wakes);
        loop.RemoveWaker(this);
    }
}

TEST_F(VirtualLoop, AWakerIsRemovedOnlyByItsOwner) {
    int first = 0, second = 0;
    // The two ints are used only for their distinct addresses as owner keys: removing the replaced
    // owner must leave the newer waker in place.
    const int owner1 = 0, owner2 = 0;
    m_loop.SetWaker(&owner1, [&] { ++first; });
    m_loop.SetWaker(&owner2, [&] { ++second; });  // a new window replaces the old one
    m_loop.RemoveWaker(&owner1);                  // the old window goes away afterwards
    m_loop.Post([] {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    m_loop.RemoveWaker(&owner2);
    m_loop.Post([] {});
    EXPECT_EQ(second, 1);
}

TEST(RealTimeLoop, RunsATaskPostedFromAnotherThreadAndEndsOnItsQuit) {
    CSystemClock clock;
    CEventLoop loop(clock);
    int ran = 0;
    CSemaphore taskRan(0);
    std::thread other([&] {
        loop.Post([&] {
            ++ran;
            taskRan.release();
        });
        // Without this wait Quit could end Run before the task ran, and `ran` would stay 0.
        taskRan.acquire();  // Quit only once the loop has served the post
        loop.Quit();
    });
    loop.Run();
    other.join();
    EXPECT_EQ(ran, 1);
}

}  // namespace
