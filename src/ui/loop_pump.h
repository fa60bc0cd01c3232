// CQtLoopPump: runs the window thread's CEventLoop from Qt's event dispatch on the GUI thread.
// It is the loop's waker: a post or a timer armed on any thread queues one pump, and a pump
// that finds nothing ready looks again at the loop's next deadline (face/window_loop.h).
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <functional>

class CEventLoop;

class CQtLoopPump final : public QObject {
public:
    // The loop must outlive the pump. Create it on the GUI thread. `workerRunning` (asked on
    // the GUI thread) tells when a worker of the controller runs (see PumpWindowLoop).
    CQtLoopPump(CEventLoop& loop, std::function<bool()> workerRunning);
    ~CQtLoopPump() override;

    // Runs the loop's ready work soon on the GUI thread (any thread).
    void Kick();
    // While held (GUI thread), a pump runs nothing: the program holds the loop while it waits
    // for the window to be shown, so that no device event or virtual time reaches the
    // controller before its start-up. Letting go pumps at once.
    void Hold(bool held);

private:
    void Pump();
    void PumpAfter(int ms);

    CEventLoop& m_loop;
    std::function<bool()> m_workerRunning;
    QTimer m_pumpTimer;
    std::atomic<bool> m_bKickPending{false};
    bool m_bHeld = false;  // GUI thread
};
