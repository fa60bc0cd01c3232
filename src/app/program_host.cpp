/*
 * Makes the event loop on the manual clock when one is given (virtual time), otherwise on the
 * process clock, then wires the controller to it: timer ticks pass the front end's filter first,
 * virtual time gets a busy rule and the bus's wake source, and hot-plug events are posted onto the
 * loop.
 */
#include "app/program_host.h"

CProgramHost::CProgramHost(const ProgramBackends& backends) : m_backends(backends) {
    SetHidBackend(backends.hid);
    if (backends.manualClock)
        m_loop = std::make_unique<CEventLoop>(*backends.manualClock);
    else
        m_loop = std::make_unique<CEventLoop>(Clock());
}

void CProgramHost::SetOwnTimers(std::function<bool(int id)> filter) {
    m_ownTimers = std::move(filter);
}

CUpdateDlg& CProgramHost::StartController(IUpdateView& view, std::function<void()> wake,
                                          std::function<bool()> jobWaitsForUser) {
    m_dlg = std::make_unique<CUpdateDlg>(view);
    CUpdateDlg& dlg = *m_dlg;
    CEventLoop& loop = *m_loop;
    loop.SetTimerHandler([this, &dlg](int id) {
        // A tick the filter claims never reaches the controller; with no filter set, every tick
        // does.
        if (!(m_ownTimers && m_ownTimers(id)))
            dlg.OnTimer(id);
    });
    if (loop.IsVirtualTime()) {
        // Virtual time does not jump under a running job, which moves the clock itself; a job
        // waiting for the user's answer does not hold it.
        loop.SetBusyPredicate([&dlg, waits = std::move(jobWaitsForUser)] {
            return dlg.HoldsVirtualTime(waits && waits());
        });
        if (m_backends.nextBusEvent && m_backends.pumpBus)
            loop.AddWakeSource(m_backends.nextBusEvent, m_backends.pumpBus);
    } else if (m_backends.startBusThread) {
        m_backends.startBusThread();
    }
    if (m_backends.hotplug) {
        // The event is posted rather than handled here, so OnDeviceChange runs on the loop's
        // thread; wake then prompts a window that pumps the loop to look again.
        m_hotplugStarted = m_backends.hotplug->Start([&loop, &dlg, wake](const HotplugEvent& ev) {
            loop.Post([&dlg, ev] { dlg.OnDeviceChange(ev); });
            if (wake)
                wake();
        });
    }
    return dlg;
}
