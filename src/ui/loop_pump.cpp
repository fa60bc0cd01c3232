#include "ui/loop_pump.h"

#include "app/event_loop.h"
#include "face/window_loop.h"

CQtLoopPump::CQtLoopPump(CEventLoop& loop, std::function<bool()> workerRunning)
    : m_loop(loop), m_workerRunning(std::move(workerRunning)) {
    m_pumpTimer.setSingleShot(true);
    m_pumpTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pumpTimer, &QTimer::timeout, this, [this] { Pump(); });
    m_loop.SetWaker(this, [this] { Kick(); });
}

CQtLoopPump::~CQtLoopPump() {
    m_loop.RemoveWaker(this);
}

void CQtLoopPump::Kick() {
    if (m_bKickPending.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bKickPending = false;
            Pump();
        },
        Qt::QueuedConnection);
}

void CQtLoopPump::Hold(bool held) {
    m_bHeld = held;
    if (!held)
        Kick();
}

void CQtLoopPump::Pump() {
    if (m_bHeld)
        return;
    // One unit of the loop's work per turn, then Qt's own events in the order they came (a
    // worker's repaint before the timer that it armed afterwards). A message box inside a
    // unit runs Qt's loop, which may pump again: the loop hands each unit out once.
    const PumpStep step = PumpWindowLoop(m_loop, m_workerRunning && m_workerRunning());
    if (step.again)
        Kick();
    else if (step.laterMs)
        PumpAfter(*step.laterMs);
}

void CQtLoopPump::PumpAfter(int ms) {
    if (!m_pumpTimer.isActive() || m_pumpTimer.remainingTime() > ms)
        m_pumpTimer.start(ms);
}
