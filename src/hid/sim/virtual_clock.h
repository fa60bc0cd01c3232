// A clock that only moves when someone sleeps on it or advances it. Sleeping returns at
// once after moving time forward, so tests never wait for real timers or bounds.
#pragma once

#include <atomic>
#include <cstdint>

#include "hid/clock.h"

class CVirtualClock final : public IManualClock {
public:
    explicit CVirtualClock(int64_t startMs = 1'000'000) : m_now(startMs) {}
    int64_t NowMs() override { return m_now.load(); }
    void SleepMs(int64_t ms) override {
        if (ms > 0)
            m_now.fetch_add(ms);
    }
    void Advance(int64_t ms) { SleepMs(ms); }
    void AdvanceTo(int64_t t) override {
        int64_t cur = m_now.load();
        while (cur < t && !m_now.compare_exchange_weak(cur, t)) {
        }
    }

private:
    std::atomic<int64_t> m_now;
};
