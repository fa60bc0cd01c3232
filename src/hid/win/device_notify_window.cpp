/*
 * Runs a message-only window on a thread of its own and turns each HID device-interface arrival or
 * completed removal it is told of into a sink event. Start creates the thread, which builds and
 * registers the window and reports the outcome through a promise that Start waits on. The window
 * procedure reaches the shared CWindowThread through the window's user data, stored at
 * WM_NCCREATE. Stop posts WM_CLOSE; its default handling destroys the window, and WM_DESTROY
 * unregisters the notification and ends the message loop, so the join returns.
 */
#include "hid/win/device_notify_window.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <dbt.h>

#include <future>
#include <string_view>
#include <utility>

extern "C" {
#include <hidsdi.h>
}

#include "platform/win_text.h"

// Written by the window thread before it sets the ready promise and read by Stop afterwards, so
// the promise orders those accesses.
struct CDeviceNotifyWindow::CWindowThread {
    HotplugSink sink;
    HWND hwnd = nullptr;
    HDEVNOTIFY notify = nullptr;
    std::thread thread;
};

namespace {

using CWindowThread = CDeviceNotifyWindow::CWindowThread;

// The interface path of a device-interface broadcast, or nullptr for any other kind.
const DEV_BROADCAST_DEVICEINTERFACE_W* InterfaceBroadcast(LPARAM lParam) {
    // The size check comes before the cast: a record shorter than the interface broadcast would
    // put dbcc_name past its end.
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return nullptr;
    return reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
}

// The name ends at its terminator or at the end of the broadcast, whichever comes first.
std::wstring_view BroadcastName(const DEV_BROADCAST_DEVICEINTERFACE_W& b) {
    // The characters that fit between dbcc_name and the end given by dbcc_size: 40 bytes past the
    // name's offset give room 20, and wcsnlen stops there if no terminator comes first.
    const std::size_t room =
        (b.dbcc_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
    return {b.dbcc_name, wcsnlen(b.dbcc_name, room)};
}

LRESULT CALLBACK NotifyWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // The CWindowThread pointer passed to CreateWindowExW arrives here and is kept as user data;
    // messages before this one see self as null, which each case checks.
    if (msg == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CWindowThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
        case WM_DEVICECHANGE:
            if (self && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
                if (const auto* b = InterfaceBroadcast(lParam))
                    self->sink({wParam == DBT_DEVICEARRIVAL, Utf8FromWide(BroadcastName(*b))});
            }
            // Every device-change message, query messages included, is answered TRUE.
            return TRUE;
        case WM_DESTROY:
            // Unregisters while the window still exists, before the loop in RunWindow ends.
            if (self && self->notify) {
                UnregisterDeviceNotification(self->notify);
                self->notify = nullptr;
            }
            // Makes GetMessageW return 0 so RunWindow leaves its loop and the thread ends.
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

bool RegisterNotifyClass() {
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = NotifyWindowProc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = DEVICE_NOTIFY_WINDOW_CLASS;
    // A class left registered by an earlier Start in this process counts as success, so Start
    // works again after Stop.
    return RegisterClassExW(&cls) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Creates the window and registers it; false (with nothing left behind) on failure.
bool CreateNotifyWindow(CWindowThread& t) {
    if (!RegisterNotifyClass())
        return false;
    // HWND_MESSAGE makes the window message-only; &t becomes lpCreateParams, read at WM_NCCREATE.
    t.hwnd = CreateWindowExW(0, DEVICE_NOTIFY_WINDOW_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                             nullptr, GetModuleHandleW(nullptr), &t);
    if (!t.hwnd)
        return false;
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // Limits the registration to interfaces of the HID class.
    HidD_GetHidGuid(&filter.dbcc_classguid);
    t.notify = RegisterDeviceNotificationW(t.hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!t.notify) {
        // notify is still null here, so WM_DESTROY skips unregistering.
        DestroyWindow(t.hwnd);
        t.hwnd = nullptr;
        return false;
    }
    return true;
}

// Creation happens on the thread that pumps the window's messages; the promise carries the result
// back before the loop begins.
void RunWindow(CWindowThread& t, std::promise<bool> ready) {
    const bool created = CreateNotifyWindow(t);
    ready.set_value(created);
    if (!created)
        return;
    MSG msg;
    // GetMessageW returns 0 after WM_QUIT and -1 on error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

CDeviceNotifyWindow::~CDeviceNotifyWindow() {
    Stop();
}

bool CDeviceNotifyWindow::Start(HotplugSink sink) {
    // A second Start while the window runs is refused.
    if (m_pThread)
        return false;
    auto* t = new CWindowThread;
    t->sink = std::move(sink);
    std::promise<bool> ready;
    std::future<bool> created = ready.get_future();
    // mutable lets the lambda move its captured promise into RunWindow.
    t->thread =
        std::thread([t, ready = std::move(ready)]() mutable { RunWindow(*t, std::move(ready)); });
    // Blocks until RunWindow has set the promise; on failure the thread has already returned, so
    // the join is immediate.
    if (!created.get()) {
        t->thread.join();
        delete t;
        return false;
    }
    m_pThread = t;
    return true;
}

void CDeviceNotifyWindow::Stop() {
    if (!m_pThread)
        return;
    // Posted rather than sent, so the window thread itself destroys the window; the join waits
    // until its loop has ended.
    PostMessageW(m_pThread->hwnd, WM_CLOSE, 0, 0);
    m_pThread->thread.join();
    delete m_pThread;
    m_pThread = nullptr;
}
