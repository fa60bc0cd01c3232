/*
 * Wraps the steady clock as the default IClock and keeps a process-wide pointer, which SetClock
 * can redirect and which Clock reads.
 */
#include "clock/clock.h"

#include <chrono>
#include <thread>

#include "platform/platform.h"

int64_t CSystemClock::NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CSystemClock::SleepMs(int64_t ms) {
    // Zero or negative durations return at once without yielding.
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int64_t CSystemClock::NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void CSystemClock::SleepUntilUs(int64_t deadlineUs) {
    using namespace std::chrono;
    const steady_clock::time_point deadline{
        duration_cast<steady_clock::duration>(microseconds(deadlineUs))};
    // A deadline already reached returns without constructing CPreciseWakeups.
    if (steady_clock::now() >= deadline)
        return;
    // Held for the whole sleep and released when the function returns.
    const CPreciseWakeups precise;
    std::this_thread::sleep_until(deadline);
}

namespace {
CSystemClock g_systemClock;
IClock* g_clock = &g_systemClock;
}  // namespace

IClock& Clock() {
    return *g_clock;
}
void SetClock(IClock* clock) {
    // Passing nullptr restores the steady-clock implementation.
    g_clock = clock ? clock : &g_systemClock;
}
