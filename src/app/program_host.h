// The composition root: the one place where the loop, the clock, the device backends, the
// hot-plug source and the controller are put together. A front end makes its view on Loop(),
// hands it to StartController and runs the loop its own way; main.cpp picks the front end
// and the backends.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "clock/clock.h"
#include "hid/hid_backend.h"
#include "hid/hotplug.h"

// What a run of the program uses, chosen once by main. Not owned: they live until the
// process ends.
struct ProgramBackends {
    IHidBackend* hid = nullptr;
    IHotplugSource* hotplug = nullptr;
    // --fast: the loop runs in virtual time on this clock (also the process clock).
    IManualClock* manualClock = nullptr;
    // A bus with scheduled events of its own (the virtual bus's re-enumerations): in virtual
    // time the loop fires them; in real time they run on the bus's own thread.
    std::function<std::optional<int64_t>()> nextBusEvent;
    std::function<void()> pumpBus;
    std::function<void()> startBusThread;
};

class CProgramHost {
public:
    // Installs the HID backend and makes the loop (real time, or virtual time on the manual
    // clock).
    explicit CProgramHost(const ProgramBackends& backends);
    CProgramHost(const CProgramHost&) = delete;
    CProgramHost& operator=(const CProgramHost&) = delete;

    CEventLoop& Loop() { return *m_loop; }

    // A front end's own timers: the filter sees every tick first and returns true for the
    // ones it handled. Set before the loop runs.
    void SetOwnTimers(std::function<bool(int id)> filter);

    // Creates the controller on `view` and connects it: timers, the busy rule of virtual
    // time, the bus's scheduled events and the hot-plug source, whose events reach the
    // controller on the loop's thread (`wake` then tells a window that pumps the loop).
    // `jobWaitsForUser` (asked on the loop's thread) tells when the device worker's job waits
    // for a person's answer to its box or dialog: virtual time then goes on. A view that
    // answers at once passes none.
    CUpdateDlg& StartController(IUpdateView& view, std::function<void()> wake = nullptr,
                                std::function<bool()> jobWaitsForUser = nullptr);
    // False when the hot-plug source could not start: arrivals are then never seen.
    bool HotplugStarted() const { return m_hotplugStarted; }

    // The controller is never destroyed: the process ends with it (see CUpdateDlg's
    // lifetime contract), so a job may run to the last moment.
    CUpdateDlg& Controller() { return *m_dlg; }

private:
    ProgramBackends m_backends;
    std::unique_ptr<CEventLoop> m_loop;
    std::unique_ptr<CUpdateDlg> m_dlg;
    std::function<bool(int)> m_ownTimers;
    bool m_hotplugStarted = true;
};
