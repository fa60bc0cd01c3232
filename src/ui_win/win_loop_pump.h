// CWinLoopPump: runs the window thread's CEventLoop from the Win32 message loop. A message-only
// window of its own is the loop's waker: a post or a timer armed on any thread posts it one
// pump message, and a pump that finds nothing ready looks again at the loop's next deadline
// with a Win32 timer (face/window_loop.h). Message boxes' own loops dispatch it too.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "ui_win/win32.h"

class CEventLoop;

class CWinLoopPump {
public:
    // The loop must outlive the pump. `workerRunning` (asked on the window thread) tells when
    // a worker of the controller runs (see PumpWindowLoop).
    CWinLoopPump(CEventLoop& loop, std::function<bool()> workerRunning)
        : m_loop(loop), m_workerRunning(std::move(workerRunning)) {}
    CWinLoopPump(const CWinLoopPump&) = delete;
    CWinLoopPump& operator=(const CWinLoopPump&) = delete;
    ~CWinLoopPump();

    // Makes the message window on the calling thread, which becomes the loop's thread, and
    // becomes the loop's waker. False when the window cannot be made.
    bool Create();
    // Runs the loop's ready work soon on the window thread (any thread).
    void Kick();

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    void Pump();
    void PumpAfter(int ms);

    CEventLoop& m_loop;
    std::function<bool()> m_workerRunning;
    HWND m_hWnd = nullptr;
    std::atomic<bool> m_bKickPending{false};
};
