// How a window front end drives the controller's loop, whichever toolkit runs the window: the
// wiring of the loop to the controller and the simulated bus, and one turn of pumping it.
#pragma once

#include <functional>
#include <optional>
#include <set>

#include "face/window_run.h"

class CEventLoop;
class CUpdateDlg;

// Timer ticks to the controller; in virtual time the loop waits for busy workers and pumps the
// bus's scheduled events, in real time the bus pumps itself; device events are posted to the
// loop and kick the window (kick: any thread).
void WireControllerLoop(CEventLoop& loop, CUpdateDlg& dlg, const WindowRun& run,
                        std::function<void()> kick);

// After one turn of the window's pump: run again at once, look again after laterMs, or wait
// for the next post or timer.
struct PumpStep {
    bool again = false;
    std::optional<int> laterMs;
};
// Runs one unit of the loop's work when one is ready. In virtual time an idle window waits for
// the next post unless a worker moves the clock (then it looks again in 1 ms); in real time it
// looks again at the earliest deadline of the armed timers.
PumpStep PumpWindowLoop(CEventLoop& loop, bool workerRunning, const std::set<int>& armedTimers);
