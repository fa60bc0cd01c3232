#include "face/window_loop.h"

#include <algorithm>
#include <cstdio>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "hid/hotplug.h"
#include "hid/sim/virtual_bus.h"

namespace {

// Virtual time: how often the window looks again while a worker moves the clock.
constexpr int BUSY_POLL_MS = 1;

}  // namespace

void WireControllerLoop(CEventLoop& loop, CUpdateDlg& dlg, const WindowRun& run,
                        std::function<void()> kick) {
    CUpdateDlg* const controller = &dlg;
    loop.SetTimerHandler([controller](int id) { controller->OnTimer(id); });
    // Device events reach the controller on the window thread. Scheduled bus events happen
    // on the loop in virtual time and on the bus's own thread in real time.
    if (loop.IsVirtualTime()) {
        loop.SetBusyPredicate([controller] { return controller->AnyWorkerRunning(); });
        if (CVirtualBus* bus = run.bus)
            loop.AddWakeSource([bus] { return bus->NextEventTime(); }, [bus] { bus->Pump(); });
    } else if (run.bus) {
        run.bus->StartRealtimePump();
    }
    if (run.hotplug) {
        CEventLoop* const l = &loop;
        const bool started =
            run.hotplug->Start([l, controller, kick = std::move(kick)](const HotplugEvent& ev) {
                l->Post([controller, ev] { controller->OnDeviceChange(ev); });
                kick();
            });
        if (!started)
            std::fprintf(stderr, "orvik-update: device notifications are not available\n");
    }
}

PumpStep PumpWindowLoop(CEventLoop& loop, bool workerRunning, const std::set<int>& armedTimers) {
    if (loop.HasQuit())
        return {};
    if (loop.RunOne())
        return {true, std::nullopt};
    if (loop.IsVirtualTime()) {
        // An idle virtual loop has moved the clock to its next deadline and fired it already;
        // while a worker runs, the worker moves the clock and the window looks again soon.
        return {false, workerRunning ? std::optional<int>(BUSY_POLL_MS) : std::nullopt};
    }
    std::optional<int64_t> next;
    for (int id : armedTimers) {
        if (auto t = loop.TimerDeadline(id); t && (!next || *t < *next))
            next = t;
    }
    if (!next)
        return {};
    return {false, static_cast<int>(std::max<int64_t>(0, *next - Clock().NowMs()))};
}
