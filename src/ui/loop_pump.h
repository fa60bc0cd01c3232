// CQtLoopPump: runs the window thread's CEventLoop from Qt's event dispatch on the GUI thread.
// It is the loop's waker: a post or a timer armed on any thread queues one pump, and a pump
// that finds nothing ready looks again at the loop's next deadline (face/window_loop.h).
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>

class CEventLoop;

class CQtLoopPump final : public QObject {
public:
    // The loop must outlive the pump. Create it on the GUI thread.
    explicit CQtLoopPump(CEventLoop& loop);
    ~CQtLoopPump() override;

    // Runs the loop's ready work soon on the GUI thread (any thread).
    void Kick();

private:
    void Pump();
    void PumpAfter(int ms);

    CEventLoop& m_loop;
    QTimer m_pumpTimer;
    std::atomic<bool> m_bKickPending{false};
};
