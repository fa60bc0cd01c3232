// Arrival and removal of HID interfaces, from device notifications delivered to a
// message-only window on a thread of its own.
#pragma once

#include <thread>

#include "hid/hotplug.h"

// The window class of the notification window (message-only: FindWindowExW with
// HWND_MESSAGE finds it).
inline constexpr wchar_t DEVICE_NOTIFY_WINDOW_CLASS[] = L"OrvikDeviceNotifyWindow";

// Events carry the interface path of the notification as the system gives it (UTF-8); the
// arrival logic upper-cases it.
class CDeviceNotifyWindow final : public IHotplugSource {
public:
    CDeviceNotifyWindow() = default;
    ~CDeviceNotifyWindow() override;  // Stop()
    CDeviceNotifyWindow(const CDeviceNotifyWindow&) = delete;
    CDeviceNotifyWindow& operator=(const CDeviceNotifyWindow&) = delete;

    // Creates the window on its thread and registers it for device-interface notifications
    // of the HID class; returns when that is done. The sink is called on the window's
    // thread for DBT_DEVICEARRIVAL and DBT_DEVICEREMOVECOMPLETE of device interfaces. False
    // when the window or the registration fails, or delivery already runs.
    bool Start(HotplugSink sink) override;

    // Closes the window and joins its thread: when this returns the sink is not called any
    // more. Must not be called from within the sink. Safe when not started.
    void Stop() override;

    struct CWindowThread;  // the window, its registration and its thread (in the .cpp)

private:
    CWindowThread* m_pThread = nullptr;
};
