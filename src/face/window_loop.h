// How a window front end pumps the controller's loop from its own event dispatch, whichever
// toolkit runs the window (the loop is wired to the controller once, by CProgramHost). Each
// toolkit has one small adapter: it sets itself as the loop's waker, runs PumpWindowLoop when
// woken, and again after laterMs when asked.
#pragma once

#include <optional>

class CEventLoop;

// After one turn of the window's pump: run again at once, look again after laterMs, or wait
// for the next post or timer.
struct PumpStep {
    bool again = false;
    std::optional<int> laterMs;
};
// Runs one unit of the loop's work when one is ready. In virtual time an idle window waits for
// the next post unless a worker of the controller runs (it may move the clock, or wait for a
// box and go on afterwards: the window looks again in 1 ms); in real time it looks again at
// the earliest deadline of the loop's timers.
PumpStep PumpWindowLoop(CEventLoop& loop, bool workerRunning);
