// Device notifications sent to the notification window reach the controller's thread.
#include "hid/win/device_notify_window.h"

#include <windows.h>

#include <dbt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/event_loop.h"
#include "hid/clock.h"
#include "platform/win_text.h"

namespace {

constexpr int GUARD_TIMER = 1;
constexpr int GUARD_MS = 20000;  // ends the loop if the events never come

// A device-interface broadcast as the system sends it: the header, the class and the name.
LRESULT SendInterfaceBroadcast(HWND hwnd, WPARAM kind, const std::string& path) {
    const std::wstring name = WideFromUtf8(path);
    std::vector<unsigned char> storage(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) +
                                       name.size() * sizeof(wchar_t));
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(storage.data());
    b->dbcc_size = static_cast<DWORD>(storage.size());
    b->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    std::memcpy(b->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return SendMessageW(hwnd, WM_DEVICECHANGE, kind, reinterpret_cast<LPARAM>(b));
}

TEST(DeviceNotifyWindow, ArrivalAndRemovalReachTheControllerThreadWithTheirPaths) {
    CEventLoop loop(Clock());
    std::vector<HotplugEvent> handled;
    std::vector<std::thread::id> handledOn;
    std::vector<std::thread::id> deliveredOn;  // the window's own thread
    CDeviceNotifyWindow window;
    ASSERT_TRUE(window.Start([&](const HotplugEvent& ev) {
        deliveredOn.push_back(std::this_thread::get_id());
        loop.Post([&, ev] {
            handled.push_back(ev);
            handledOn.push_back(std::this_thread::get_id());
            if (handled.size() == 2)
                loop.Quit();
        });
    }));
    const HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, DEVICE_NOTIFY_WINDOW_CLASS, nullptr);
    ASSERT_NE(hwnd, nullptr);

    const std::string loader =
        R"(\\?\hid#vid_6b10&pid_3f00#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    const std::string app =
        R"(\\?\HID#VID_6C20&PID_1A01&MI_01#8&2B1E&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})";
    // Kinds and device types the controller does not follow are answered and dropped.
    DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
    EXPECT_EQ(
        SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume)),
        TRUE);
    EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
    EXPECT_EQ(SendInterfaceBroadcast(hwnd, DBT_DEVICEQUERYREMOVE, app), TRUE);
    EXPECT_EQ(SendInterfaceBroadcast(hwnd, DBT_DEVICEARRIVAL, app), TRUE);
    EXPECT_EQ(SendInterfaceBroadcast(hwnd, DBT_DEVICEREMOVECOMPLETE, loader), TRUE);

    loop.SetTimerHandler([&](int) { loop.Quit(); });
    loop.SetTimer(GUARD_TIMER, GUARD_MS);
    loop.Run();

    ASSERT_EQ(handled.size(), 2u);
    EXPECT_TRUE(handled[0].arrival);
    EXPECT_EQ(handled[0].path, app);
    EXPECT_FALSE(handled[1].arrival);
    EXPECT_EQ(handled[1].path, loader);
    ASSERT_EQ(deliveredOn.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(deliveredOn[i], std::this_thread::get_id());
        EXPECT_EQ(handledOn[i], std::this_thread::get_id());
    }

    // After Stop the window is gone and nothing more is delivered.
    window.Stop();
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, DEVICE_NOTIFY_WINDOW_CLASS, nullptr), nullptr);
}

}  // namespace
