// What the controller asks of the window thread's loop: timers by id and a queue of commands.
// CEventLoop is the program's one implementation, shared by every front end (tests wrap it to
// record what the controller asks); no view keeps timers or a command queue of its own.
#pragma once

#include <functional>

class ICommandLoop {
public:
    virtual ~ICommandLoop() = default;

    // Timer `id` ticks the loop's timer handler on the loop's thread every periodMs until
    // killed. Setting an armed id again restarts its period. False when it cannot be armed.
    virtual bool SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;  // no effect on an id that is not armed
    // Queues `id` for the loop's command handler on the loop's thread (any thread). After
    // the loop has quit, nothing queued runs.
    virtual void PostCommand(int id) = 0;
    // Queues `task` for the loop's thread (any thread), in order with the commands.
    virtual void Post(std::function<void()> task) = 0;
};
