// --list on the virtual bus: interfaces this user may not open are marked.
#include "cli/device_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"

namespace {

// Lists the devices of the given bus into a file and returns the text. The bus is the HID backend
// only during the call and is removed afterwards, so it must stay alive until this returns. If the
// file cannot be opened, the test is marked failed.
std::string ListOf(CVirtualBus& bus) {
    SetHidBackend(&bus);
    CDeviceUpdate device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);
    // A file in binary mode: the lines as printed, whatever the platform's line ends.
    CTestDir dir;
    const std::string path = dir.Path("list.txt");
    std::FILE* out = OpenFileUtf8(path, "wb");
    EXPECT_NE(out, nullptr);
    if (out != nullptr) {
        ListKnownDevices(device, out);
        std::fclose(out);
    }
    SetHidBackend(nullptr);
    const std::vector<uint8_t> listed = CTestDir::Read(path);
    return std::string(listed.begin(), listed.end());
}

TEST(DeviceList, MarksTheInterfacesThisUserMayNotOpen) {
    CVirtualClock clock;
    SetClock(&clock);
    CVirtualBus bus(clock);
    // A device with default settings; the expected paths show these as VID 6C20, PID 1A01.
    SimDeviceConfig denied;
    denied.accessDenied = true;
    bus.AddDevice(denied);
    SimDeviceConfig granted;
    granted.pid = 0x1A02;
    bus.AddDevice(granted);
    const std::string listed = ListOf(bus);
    // The listing appends this mark to each path the user may not open.
    const std::string mark = "  (no permission: install /lib/udev/rules.d/70-orvik-update.rules)";
    EXPECT_NE(listed.find("HID#VID_6C20&PID_1A01&MI_00#sim0&0" + mark + "\n"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("HID#VID_6C20&PID_1A01&MI_01#sim0&0" + mark + "\n"), std::string::npos)
        << listed;
    // The granted device differs only by PID and is listed without the mark, with its application
    // name and version.
    EXPECT_NE(listed.find("HID#VID_6C20&PID_1A02&MI_01#sim0&1\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("6C20:1A02  application  Orvik K61 Wireless (Ver 1.00)"),
              std::string::npos)
        << listed;
    SetClock(nullptr);
}

// For each family, a bus holds a single device started in its loader. The listing must begin with
// the expected line naming the identity and chip family, and the device must receive no exchange.
TEST(DeviceList, NamesEachLoaderByItsIdentityAndChipFamily) {
    struct Row {
        int family;
        const char* line;
    };
    const Row rows[] = {
        {.family = 3, .line = "6B10:3F00  loader  identity A (chip family 3)\n"},
        {.family = 7, .line = "6B11:3F00  loader  identity B (chip family 7)\n"},
        {.family = 5, .line = "6B12:3F00  loader  identity C (chip family 5)\n"},
        {.family = 6, .line = "6B10:3F01  loader  identity D (chip family 6)\n"},
    };
    CVirtualClock clock;
    SetClock(&clock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        // A new bus per row keeps earlier loaders out of the listing, while the clock is shared.
        CVirtualBus bus(clock);
        SimDeviceConfig loader;
        loader.family = row.family;
        loader.startInLoader = true;
        CSimDevice& device = bus.AddDevice(loader);
        const std::string listed = ListOf(bus);
        EXPECT_EQ(listed.rfind(row.line, 0), 0u) << listed;
        EXPECT_EQ(device.ExchangeCount(), 0);  // a loader is named, not asked
    }
    SetClock(nullptr);
}

}  // namespace
