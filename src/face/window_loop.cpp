#include "face/window_loop.h"

#include <algorithm>

#include "app/event_loop.h"

namespace {

// Virtual time: how often the window looks again while a worker moves the clock.
constexpr int BUSY_POLL_MS = 1;

}  // namespace

PumpStep PumpWindowLoop(CEventLoop& loop, bool workerRunning) {
    if (loop.HasQuit())
        return {};
    if (loop.RunOne())
        return {true, std::nullopt};
    if (loop.IsVirtualTime()) {
        // An idle virtual loop has moved the clock to its next deadline and fired it already;
        // while a worker runs, the worker moves the clock and the window looks again soon.
        return {false, workerRunning ? std::optional<int>(BUSY_POLL_MS) : std::nullopt};
    }
    const std::optional<int64_t> next = loop.NextTimerDeadline();
    if (!next)
        return {};
    return {false, static_cast<int>(std::max<int64_t>(0, *next - Clock().NowMs()))};
}
