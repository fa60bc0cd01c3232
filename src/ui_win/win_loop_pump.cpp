/*
 * Drives a CEventLoop from Win32 messages through a hidden message-only window. Kick posts one
 * pump message from any thread. Pump runs one step of the loop and then either kicks again or arms
 * a one-shot timer for the next deadline. m_bKickPending keeps at most one pump message queued.
 */
#include "ui_win/win_loop_pump.h"

#include "app/event_loop.h"
#include "face/window_loop.h"

namespace {

constexpr UINT WM_APP_PUMP = WM_APP + 1;
constexpr UINT_PTR PUMP_TIMER = 1;
constexpr const wchar_t* PUMP_CLASS = L"OrvikLoopPump";

}  // namespace

CWinLoopPump::~CWinLoopPump() {
    // The waker is removed before the window goes, so the loop no longer calls Kick on this pump.
    m_loop.RemoveWaker(this);
    if (m_hWnd)
        DestroyWindow(m_hWnd);
}

bool CWinLoopPump::Create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = PUMP_CLASS;
    // Registers the class only when it is not registered yet, so a second pump reuses it.
    GetClassInfoExW(wc.hInstance, PUMP_CLASS, &wc) || RegisterClassExW(&wc);
    m_hWnd = CreateWindowExW(0, PUMP_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), this);
    if (!m_hWnd)
        return false;
    m_loop.SetWaker(this, [this] { Kick(); });
    return true;
}

LRESULT CALLBACK CWinLoopPump::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self =
            static_cast<CWinLoopPump*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<CWinLoopPump*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_APP_PUMP) {
        // Cleared before pumping, so a Kick during the step posts a fresh message.
        self->m_bKickPending = false;
        self->Pump();
        return 0;
    }
    if (self && msg == WM_TIMER && wParam == PUMP_TIMER) {
        // The timer is one-shot: it is killed first, and Pump re-arms it when needed.
        KillTimer(hwnd, PUMP_TIMER);
        self->Pump();
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void CWinLoopPump::Kick() {
    if (m_bKickPending.exchange(true))
        return;
    // A failed post clears the flag, so a later Kick tries again instead of being swallowed.
    if (!m_hWnd || !PostMessageW(m_hWnd, WM_APP_PUMP, 0, 0))
        m_bKickPending = false;
}

void CWinLoopPump::Pump() {
    // One unit of the loop's work per turn, then the window's own messages in their order.
    const PumpStep step = PumpWindowLoop(m_loop, m_workerRunning && m_workerRunning());
    if (step.again)
        Kick();
    else if (step.laterMs)
        PumpAfter(*step.laterMs);
}

void CWinLoopPump::PumpAfter(int ms) {
    // A delay below USER_TIMER_MINIMUM, 0 included, is raised to it. Arming the same id again
    // replaces the earlier timer.
    SetTimer(m_hWnd, PUMP_TIMER, static_cast<UINT>(std::max(ms, USER_TIMER_MINIMUM)), nullptr);
}
