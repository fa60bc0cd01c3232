// The window thread's loop without a window toolkit: a queue of posted tasks and commands and
// the timers by id. The controller's timers and commands run on it under every front end: the
// console runs it itself, a window pumps it from its own event dispatch (face/window_loop.h).
//
// Two ways of keeping time:
//  - real time (a CSystemClock): Run blocks on a condition variable until a task is posted or
//    the next timer is due;
//  - virtual time (a manual clock, such as the tests' virtual clock): when nothing is runnable and
//  no worker is busy, the loop
//    moves the clock straight to the earliest timer deadline or wake-up source and fires it,
//    so a five-second timer costs no real time. While a worker is busy the loop only waits
//    (briefly, in real time) for posts and for the worker to move the clock itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/command_loop.h"
#include "clock/clock.h"
#include "platform/mutex.h"

class CEventLoop final : public ICommandLoop {
public:
    using Task = std::function<void()>;
    // Time (on the loop's clock, ms) of the source's next event, or nullopt when it has none.
    using NextTimeFn = std::function<std::optional<int64_t>()>;

    // Real time on `clock`.
    explicit CEventLoop(IClock& clock);
    // Virtual time: the loop may advance `clock` when it is idle.
    explicit CEventLoop(IManualClock& clock);
    CEventLoop(const CEventLoop&) = delete;
    CEventLoop& operator=(const CEventLoop&) = delete;
    ~CEventLoop() override;

    bool IsVirtualTime() const { return m_virtual != nullptr; }

    // Queues a task for the loop's thread (any thread). Tasks run in the order posted.
    void Post(Task task) EXCLUDES(m_mutex) override;

    // Receives every timer tick (window thread). Set before the first SetTimer.
    void SetTimerHandler(std::function<void(int id)> handler) EXCLUDES(m_mutex);
    // Receives every posted command (window thread). Set before the loop first runs.
    void SetCommandHandler(std::function<void(int id)> handler);
    // Arms timer `id` to tick every periodMs (> 0) from now; an armed id restarts its period.
    // Returns false for a period <= 0. Any thread.
    bool SetTimer(int id, int periodMs) EXCLUDES(m_mutex) override;
    // Any thread; no effect on an id that is not armed.
    void KillTimer(int id) EXCLUDES(m_mutex) override;
    // Posts a task that hands `id` to the command handler (any thread).
    void PostCommand(int id) EXCLUDES(m_mutex) override;
    bool IsTimerArmed(int id) const EXCLUDES(m_mutex);
    // Clock time of the timer's next tick, or nullopt when it is not armed.
    std::optional<int64_t> TimerDeadline(int id) const EXCLUDES(m_mutex);
    // Clock time of the earliest armed timer's next tick, or nullopt when none is armed.
    std::optional<int64_t> NextTimerDeadline() const EXCLUDES(m_mutex);

    // A window that pumps the loop from its own event dispatch: `wake` runs on the posting
    // thread after every post and every timer armed, so the window looks at the loop again.
    // One waker at a time: a new one replaces the old, and RemoveWaker removes only the
    // owner's own. The owner must remove it before it goes away. The waker runs under the
    // loop's lock: it only schedules a look, never calls back into the loop.
    void SetWaker(const void* owner, std::function<void()> wake) EXCLUDES(m_mutex);
    void RemoveWaker(const void* owner) EXCLUDES(m_mutex);

    // Virtual time: true while a worker of the program runs (it moves the clock itself, and
    // the loop must not jump the clock under it). Called on the loop's thread.
    void SetBusyPredicate(std::function<bool()> busy);
    // Virtual time: the busy predicate's answer now (false without one). Loop's thread.
    bool IsBusy() const;
    // Another source of future events (for example the virtual bus's re-enumeration): the
    // loop calls `fire` on its thread once the clock has reached `next()`, and in virtual
    // time jumps the clock to it when idle. Add sources (and the busy predicate) before the
    // loop first runs, on its thread.
    void AddWakeSource(NextTimeFn next, Task fire);

    // Runs one unit of work if one is ready now: a posted task, a due timer or a due wake-up
    // source. In virtual time an idle loop first moves the clock to the earliest deadline.
    // Returns false when nothing ran (nothing is ready, or the loop has quit). Never blocks
    // for longer than a short real-time wait.
    bool RunOne();

    // Runs until Quit(). In virtual time it also returns when nothing remains to do (no task,
    // no timer, no wake-up source and no busy worker).
    void Run();
    // Runs until `done()` holds (checked after each unit of work), Quit(), or the clock has
    // moved `maxVirtualMs` past its value at the call. Returns done() at the end.
    bool RunUntil(const std::function<bool()>& done, int64_t maxVirtualMs);
    // Runs for `ms` of clock time: every event due up to now + ms happens, and the clock
    // ends at now + ms (virtual time), or ms of real time pass.
    void RunFor(int64_t ms);

    // Makes Run/RunUntil return after the current unit of work (any thread).
    void Quit() EXCLUDES(m_mutex);
    bool HasQuit() const EXCLUDES(m_mutex);

private:
    struct Timer {
        int64_t periodMs = 0;
        int64_t deadline = 0;
    };
    struct WakeSource {
        NextTimeFn next;
        Task fire;
    };

    enum class StepResult {
        Ran,     // one unit of work ran
        Waited,  // nothing was ready; the loop waited (a busy worker, or real time)
        Idle,    // virtual time: nothing is due before the limit and nothing is busy
    };
    // One step; `limit` bounds how far an idle virtual loop may move the clock.
    StepResult Step(std::optional<int64_t> limit, bool mayWait) EXCLUDES(m_mutex);
    std::optional<int64_t> NextDeadlineLocked() const REQUIRES(m_mutex);
    std::optional<int64_t> NextWakeTime() const;
    void Wake() const EXCLUDES(m_mutex);

    IClock& m_clock;
    IManualClock* m_virtual = nullptr;

    mutable CMutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Task> m_tasks GUARDED_BY(m_mutex);
    std::map<int, Timer> m_timers GUARDED_BY(m_mutex);
    std::function<void(int)> m_timerHandler GUARDED_BY(m_mutex);
    std::function<void(int)> m_commandHandler;  // set before the loop runs, read on its thread
    const void* m_wakerOwner GUARDED_BY(m_mutex) = nullptr;
    std::function<void()> m_waker GUARDED_BY(m_mutex);
    std::function<bool()> m_busy;
    std::vector<WakeSource> m_wakeSources;
    bool m_quit GUARDED_BY(m_mutex) = false;
};
