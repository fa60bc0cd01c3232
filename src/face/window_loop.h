// How a window front end pumps the controller's loop, whichever toolkit runs the window (the
// loop is wired to the controller once, by CProgramHost).
#pragma once

#include <functional>
#include <optional>
#include <set>

class CEventLoop;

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
