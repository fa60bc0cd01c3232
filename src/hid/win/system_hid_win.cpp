/*
 * Provides the Windows HID backend and its device-notification window as the system pair.
 */
#include "hid/system_hid.h"
#include "hid/win/device_notify_window.h"
#include "hid/win/win_hid_backend.h"

SystemHid MakeSystemHid() {
    return {new CWinHidBackend(), new CDeviceNotifyWindow()};
}
