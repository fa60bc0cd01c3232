/*
 * Runs tasks posted from any thread, periodic timers by id and polled wake sources on one thread.
 * Step does one thing per call: the oldest queued task first, then the earliest due timer, then
 * the first due wake source. When nothing is due, a real clock means waiting on m_cv. A manual
 * clock instead moves time straight to the next deadline, unless the busy predicate says a worker
 * is moving it. Run, RunOne, RunUntil and RunFor all drive Step. Tasks, timers, the quit flag, the
 * waker and the timer handler live under m_mutex; the command handler, busy predicate and wake
 * sources are read without it.
 */
#include "app/event_loop.h"

#include <algorithm>
#include <chrono>

namespace {
// While a worker moves the virtual clock, the loop looks again this often (real time).
constexpr auto kBusyPoll = std::chrono::microseconds(200);
// Real time: wake-up sources are polled at least this often.
constexpr int64_t kWakePollMs = 10;
// A bounded run gives up after this much real time, so a stuck worker cannot hang a test.
constexpr auto kRealTimeGuard = std::chrono::seconds(120);
}  // namespace

CEventLoop::CEventLoop(IClock& clock) : m_clock(clock) {}
// Keeping the manual clock in m_virtual is what switches Step from waiting to advancing time.
CEventLoop::CEventLoop(IManualClock& clock) : m_clock(clock), m_virtual(&clock) {}
CEventLoop::~CEventLoop() = default;

void CEventLoop::Post(Task task) {
    {
        CMutexLock lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_cv.notify_all();
    Wake();
}

void CEventLoop::PostCommand(int id) {
    Post([this, id] {
        // The handler is looked up when the task runs, not when posted; with none set, the command
        // is dropped.
        if (m_commandHandler)
            m_commandHandler(id);
    });
}

void CEventLoop::SetCommandHandler(std::function<void(int)> handler) {
    m_commandHandler = std::move(handler);
}

void CEventLoop::SetWaker(const void* owner, std::function<void()> wake) {
    CMutexLock lock(m_mutex);
    m_wakerOwner = owner;
    m_waker = std::move(wake);
}

void CEventLoop::RemoveWaker(const void* owner) {
    CMutexLock lock(m_mutex);
    // Only the owner that set the waker can remove it, so a stale owner's call leaves a newer
    // waker in place.
    if (m_wakerOwner != owner)
        return;
    m_wakerOwner = nullptr;
    m_waker = nullptr;
}

void CEventLoop::Wake() const {
    // Called under the lock, so that RemoveWaker returns only once no call of the waker it
    // removes is still running (its owner is then free to go).
    CMutexLock lock(m_mutex);
    if (m_waker)
        m_waker();
}

void CEventLoop::SetTimerHandler(std::function<void(int)> handler) {
    CMutexLock lock(m_mutex);
    m_timerHandler = std::move(handler);
}

bool CEventLoop::SetTimer(int id, int periodMs) {
    // Zero and negative periods are refused, so every armed timer has a positive period.
    if (periodMs <= 0)
        return false;
    {
        CMutexLock lock(m_mutex);
        // Assigning over an armed id restarts it from now: at now 1000, period 250 gives a
        // deadline of 1250.
        m_timers[id] = Timer{periodMs, m_clock.NowMs() + periodMs};
    }
    m_cv.notify_all();
    Wake();
    return true;
}

void CEventLoop::KillTimer(int id) {
    {
        CMutexLock lock(m_mutex);
        m_timers.erase(id);
    }
    m_cv.notify_all();
}

bool CEventLoop::IsTimerArmed(int id) const {
    CMutexLock lock(m_mutex);
    return m_timers.count(id) != 0;
}

std::optional<int64_t> CEventLoop::TimerDeadline(int id) const {
    CMutexLock lock(m_mutex);
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return std::nullopt;
    return it->second.deadline;
}

std::optional<int64_t> CEventLoop::NextTimerDeadline() const {
    CMutexLock lock(m_mutex);
    return NextDeadlineLocked();
}

void CEventLoop::SetBusyPredicate(std::function<bool()> busy) {
    m_busy = std::move(busy);
}

void CEventLoop::AddWakeSource(NextTimeFn next, Task fire) {
    m_wakeSources.push_back({std::move(next), std::move(fire)});
}

void CEventLoop::Quit() {
    {
        CMutexLock lock(m_mutex);
        m_quit = true;
    }
    m_cv.notify_all();
}

bool CEventLoop::HasQuit() const {
    CMutexLock lock(m_mutex);
    return m_quit;
}

bool CEventLoop::IsBusy() const {
    // Without a predicate the loop is never busy.
    return m_busy && m_busy();
}

std::optional<int64_t> CEventLoop::NextDeadlineLocked() const {
    std::optional<int64_t> next;
    for (const auto& [id, timer] : m_timers) {
        if (!next || timer.deadline < *next)
            next = timer.deadline;
    }
    return next;
}

std::optional<int64_t> CEventLoop::NextWakeTime() const {
    std::optional<int64_t> next;
    for (const auto& source : m_wakeSources) {
        auto t = source.next();
        if (t && (!next || *t < *next))
            next = t;
    }
    return next;
}

CEventLoop::StepResult CEventLoop::Step(std::optional<int64_t> limit, bool mayWait) {
    // The second pass exists only to fire what became due after the manual clock was advanced in
    // the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CMutexLock lock(m_mutex);
        if (m_quit)
            return StepResult::Idle;
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.Unlock();
            // The task runs outside the lock so it can post, set timers or quit without blocking
            // on m_mutex.
            task();
            return StepResult::Ran;
        }

        // The earliest due timer fires; its next tick counts from now, as a late window
        // timer does.
        const int64_t now = m_clock.NowMs();
        auto due = m_timers.end();
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
            if (it->second.deadline <= now &&
                (due == m_timers.end() || it->second.deadline < due->second.deadline)) {
                due = it;
            }
        }
        if (due != m_timers.end()) {
            const int id = due->first;
            // The next tick counts from now, not from the missed deadline: deadline 1000, period
            // 100 and now 1350 give 1450, and the missed ticks are not replayed.
            due->second.deadline = now + due->second.periodMs;
            // The handler is copied under the lock because the call happens after unlocking.
            auto handler = m_timerHandler;
            lock.Unlock();
            if (handler)
                handler(id);
            return StepResult::Ran;
        }
        const std::optional<int64_t> nextTimer = NextDeadlineLocked();
        lock.Unlock();

        for (auto& source : m_wakeSources) {
            const std::optional<int64_t> t = source.next();
            // Wake sources are checked in the order added, against the same now as the timers;
            // only the first due one fires.
            if (t && *t <= now) {
                source.fire();
                return StepResult::Ran;
            }
        }

        if (m_virtual) {
            // While a worker is busy the loop leaves the clock alone and waits up to 200
            // microseconds of real time for a task or quit.
            if (IsBusy()) {
                if (mayWait) {
                    CMutexLock wait(m_mutex);
                    wait.WaitFor(m_cv, kBusyPoll,
                                 [this]() REQUIRES(m_mutex) { return m_quit || !m_tasks.empty(); });
                }
                return StepResult::Waited;
            }
            {
                // A worker posts before it clears its guard: look once more before the
                // clock moves.
                CMutexLock again(m_mutex);
                if (!m_tasks.empty())
                    return StepResult::Waited;
            }
            // The clock is advanced at most once per Step.
            if (attempt > 0)
                return StepResult::Waited;
            std::optional<int64_t> next = nextTimer;
            if (auto wake = NextWakeTime(); wake && (!next || *wake < *next))
                next = wake;
            // With nothing scheduled, or only later than limit, the step reports Idle.
            if (!next || (limit && *next > *limit))
                return StepResult::Idle;
            m_virtual->AdvanceTo(*next);
            continue;  // fire what is now due
        }

        if (!mayWait)
            return StepResult::Waited;
        // Without a timer the wait is up to one second; wake sources cap it at 10 ms and limit
        // caps it further, so a timer 40 ms away with a wake source present gives a 10 ms wait.
        int64_t waitMs = nextTimer ? std::max<int64_t>(0, *nextTimer - now) : 1000;
        if (!m_wakeSources.empty())
            waitMs = std::min(waitMs, kWakePollMs);
        if (limit)
            waitMs = std::min(waitMs, std::max<int64_t>(0, *limit - now));
        CMutexLock wait(m_mutex);
        wait.WaitFor(m_cv, std::chrono::milliseconds(waitMs),
                     [this]() REQUIRES(m_mutex) { return m_quit || !m_tasks.empty(); });
        return StepResult::Waited;
    }
    return StepResult::Waited;
}

bool CEventLoop::RunOne() {
    return Step(std::nullopt, false) == StepResult::Ran;
}

void CEventLoop::Run() {
    while (!HasQuit()) {
        // Idle comes only from quit or, on a manual clock, nothing left to advance to; the loop
        // ends once no task, timer or wake time remains.
        if (Step(std::nullopt, true) != StepResult::Idle)
            continue;
        bool idle;
        {
            CMutexLock lock(m_mutex);
            idle = m_tasks.empty() && m_timers.empty();
        }
        if (idle && !NextWakeTime())
            return;
    }
}

bool CEventLoop::RunUntil(const std::function<bool()>& done, int64_t maxVirtualMs) {
    const int64_t limit = m_clock.NowMs() + maxVirtualMs;
    const auto realStart = std::chrono::steady_clock::now();
    while (!done()) {
        if (HasQuit())
            break;
        if (std::chrono::steady_clock::now() - realStart > kRealTimeGuard)
            break;
        const StepResult step = Step(limit, true);
        if (step == StepResult::Idle) {
            // Nothing left before the limit: time runs out.
            if (m_virtual)
                m_virtual->AdvanceTo(limit);
            break;
        }
        // On a real clock, Step does not report Idle once time runs out, so the limit is checked
        // here.
        if (step == StepResult::Waited && !m_virtual && m_clock.NowMs() >= limit)
            break;
    }
    // done is asked once more, so a run that finished on its last step still reports true.
    return done();
}

void CEventLoop::RunFor(int64_t ms) {
    RunUntil([] { return false; }, ms);
}
