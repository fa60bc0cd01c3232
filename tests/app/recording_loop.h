// The controller's loop as the road tests see it: every timer armed and every command posted goes
// on to the real CEventLoop and is recorded with the clock time. A test may make the arming of
// timers fail.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "app/command_loop.h"
#include "app/update_dlg.h"
#include "clock/clock.h"

struct TimedInt {
    int value;
    int64_t atMs;
};

class CRecordingLoop final : public ICommandLoop {
public:
    CRecordingLoop(ICommandLoop& loop, IClock& clock) : m_loop(loop), m_clock(clock) {}

    bool SetTimer(int id, int periodMs) override {
        {
            std::lock_guard lock(m_mutex);
            m_armed.push_back({id, m_clock.NowMs()});
            if (failTimers)
                return false;
        }
        return m_loop.SetTimer(id, periodMs);
    }
    void KillTimer(int id) override { m_loop.KillTimer(id); }
    void PostCommand(int id) override {
        {
            std::lock_guard lock(m_mutex);
            m_posted.push_back({id, m_clock.NowMs()});
        }
        m_loop.PostCommand(id);
    }
    void Post(std::function<void()> task) override { m_loop.Post(std::move(task)); }

    bool failTimers = false;  // set before the controller arms one

    std::vector<TimedInt> TimersArmed() const { return Locked(m_armed); }
    std::vector<TimedInt> Posted() const { return Locked(m_posted); }
    std::vector<int64_t> ArmTimes(int id) const { return TimesOf(TimersArmed(), id); }
    std::vector<int64_t> PostTimes(int id) const { return TimesOf(Posted(), id); }

private:
    static std::vector<int64_t> TimesOf(const std::vector<TimedInt>& record, int id) {
        std::vector<int64_t> out;
        for (const TimedInt& t : record)
            if (t.value == id)
                out.push_back(t.atMs);
        return out;
    }
    template <typename T>
    T Locked(const T& value) const {
        std::lock_guard lock(m_mutex);
        return value;
    }

    ICommandLoop& m_loop;
    IClock& m_clock;
    mutable std::mutex m_mutex;
    std::vector<TimedInt> m_armed;
    std::vector<TimedInt> m_posted;
};
