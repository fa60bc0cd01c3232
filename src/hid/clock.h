// Time as the program sees it: a wall clock in milliseconds and a sleep.
// Tests and the virtual bus install a virtual clock so nothing waits for real time.
#pragma once

#include <cstdint>

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary fixed origin; never goes backwards.
    virtual int64_t NowMs() = 0;
    // Blocks the calling thread for ms milliseconds (a virtual clock advances instead).
    virtual void SleepMs(int64_t ms) = 0;
    // The same clock in microseconds, for deadlines finer than a millisecond.
    virtual int64_t NowUs() { return NowMs() * 1000; }
    // Blocks until NowUs() has reached `deadlineUs` (returns at once when it has). A thread
    // that sleeps to a series of deadlines keeps its pace however late each wake-up was.
    virtual void SleepUntilUs(int64_t deadlineUs) {
        const int64_t leftUs = deadlineUs - NowUs();
        if (leftUs > 0)
            SleepMs((leftUs + 999) / 1000);
    }
};

// The real clock (std::chrono::steady_clock, std::this_thread::sleep_for).
class CSystemClock final : public IClock {
public:
    int64_t NowMs() override;
    void SleepMs(int64_t ms) override;
    int64_t NowUs() override;
    // Wakes as close to the deadline as the system allows (CPreciseWakeups).
    void SleepUntilUs(int64_t deadlineUs) override;
};

// Process-wide clock. Defaults to a CSystemClock; SetClock(nullptr) restores that.
// Set once at start-up (or by a test fixture) before any worker runs; not thread-safe.
IClock& Clock();
void SetClock(IClock* clock);
