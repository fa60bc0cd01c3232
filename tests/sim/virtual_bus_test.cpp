// The virtual bus driven through the HID transport with hand-built packets, on a virtual
// clock: application and loader answers, boot switches and re-enumeration, identity words,
// faults and handle bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <vector>

#include "hid/hid_cmd.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "resources/ldrom_images.h"

namespace {

using Packet = std::array<uint8_t, 64>;

constexpr uint8_t GET_VERSION = 0xF0;
constexpr uint8_t ERASE = 0xF1;
constexpr uint8_t WRITE = 0xF2;
constexpr uint8_t READ = 0xF3;
constexpr uint8_t SWITCH_BOOT = 0xF4;

void Put32(Packet& p, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

Packet VersionPacket() {
    Packet p{};
    p[0] = GET_VERSION;
    return p;
}

Packet ReadPacket(uint8_t mode, uint8_t length, uint32_t address) {
    Packet p{};
    p[0] = READ;
    p[1] = length;
    p[2] = mode;
    Put32(p, 4, address);
    return p;
}

Packet ErasePacket(uint8_t area, uint32_t count, uint32_t base) {
    Packet p{};
    p[0] = ERASE;
    p[1] = area;
    Put32(p, 4, count);
    Put32(p, 8, base);
    return p;
}

Packet WritePacket(uint8_t mode, uint32_t address, std::span<const uint8_t> data) {
    Packet p{};
    p[0] = WRITE;
    p[1] = static_cast<uint8_t>(data.size());
    p[2] = mode;
    Put32(p, 4, address);
    std::copy(data.begin(), data.end(), p.begin() + 8);
    return p;
}

Packet SwitchBootPacket() {
    Packet p{};
    p[0] = SWITCH_BOOT;
    p[1] = 1;
    return p;
}

// One exchange as the transport makes it: find, open, write, read, close.
struct Exchange {
    int found = 0;
    int written = 0;
    int received = 0;  // bytes including the report id
    int lastError = 0;
    std::array<uint8_t, 65> report{};

    uint8_t Command() const { return report[1]; }
    uint8_t Status() const { return report[2]; }
    std::vector<uint8_t> Data(std::size_t n) const {
        return std::vector<uint8_t>(report.begin() + 3, report.begin() + 3 + n);
    }
};

Exchange Transact(UsbIds ids, const Packet& packet) {
    Exchange e;
    CHidCmd cmd;
    e.found = cmd.OpenDevice(ids.vid, ids.pid);
    e.written = cmd.WriteReport(packet.data());
    if (e.written)
        e.received = cmd.ReadReport();
    e.lastError = cmd.LastError();
    e.report = cmd.m_report;
    cmd.CloseDevice();
    return e;
}

std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class VirtualBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&clock);
        SetHidBackend(&bus);
        bus.Start([this](const HotplugEvent& e) { events.push_back(e); });
    }
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.OpenHandleCount(), 0);
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }

    std::vector<std::string> Paths(bool arrival) const {
        std::vector<std::string> out;
        for (const HotplugEvent& e : events)
            if (e.arrival == arrival)
                out.push_back(e.path);
        return out;
    }

    CVirtualClock clock;
    CVirtualBus bus{clock};
    std::vector<HotplugEvent> events;
};

TEST_F(VirtualBusTest, ApplicationAnswersVersionWithConfiguredBytes) {
    SimDeviceConfig config;
    config.version = {0x01, 0x02, 0x0A};
    CSimDevice& dev = bus.AddDevice(config);

    const Exchange e = Transact(dev.AppIds(), VersionPacket());
    ASSERT_EQ(e.received, 65);
    EXPECT_EQ(e.Command(), GET_VERSION);
    EXPECT_EQ(e.report[2], 0x01);
    EXPECT_EQ(e.report[3], 0x02);
    EXPECT_EQ(e.report[4], 0x0A);
    EXPECT_EQ(dev.ExchangeCount(), 1);
}

TEST_F(VirtualBusTest, AddedDeviceArrivesWithItsApplicationInterfaces) {
    SimDeviceConfig config;
    config.name = "kb";
    bus.AddDevice(config);

    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6C20&PID_1A01&MI_00#kb&0",
                                                     "HID#VID_6C20&PID_1A01&MI_01#kb&0"}));
    const std::vector<HidInterfaceInfo> list = bus.Enumerate(std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].usagePage, 0x01);
    EXPECT_EQ(list[0].usage, 0x06);
    EXPECT_EQ(list[0].interfaceNumber, 0);
    EXPECT_EQ(list[1].usagePage, 0xFF00);
    EXPECT_EQ(list[1].usage, 0);
    EXPECT_EQ(list[1].interfaceNumber, 1);
}

TEST_F(VirtualBusTest, ApplicationSwitchesIntoCarriedLoaderAfterReenumerationDelay) {
    SimDeviceConfig config;
    config.ldromHoldsLoader = true;
    config.reenumerationMs = 300;
    CSimDevice& dev = bus.AddDevice(config);
    events.clear();

    const int64_t t0 = clock.NowMs();
    const Exchange e = Transact(dev.AppIds(), SwitchBootPacket());
    EXPECT_EQ(e.received, 65);
    EXPECT_EQ(e.Command(), SWITCH_BOOT);
    EXPECT_EQ(e.Status(), 1);
    EXPECT_EQ(Paths(false), (std::vector<std::string>{"HID#VID_6C20&PID_1A01&MI_00#sim0&0",
                                                      "HID#VID_6C20&PID_1A01&MI_01#sim0&0"}));
    EXPECT_TRUE(Paths(true).empty());
    EXPECT_FALSE(dev.Attached());
    EXPECT_EQ(bus.NextEventTime(), t0 + 300);

    clock.AdvanceTo(t0 + 299);
    EXPECT_EQ(bus.Pump(), 0);
    EXPECT_TRUE(Paths(true).empty());
    clock.AdvanceTo(t0 + 300);
    EXPECT_EQ(bus.Pump(), 1);
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    EXPECT_TRUE(dev.InLoader());
    EXPECT_TRUE(dev.Attached());
}

// LDROM installation through the application, for both LDROM sizes.
struct LdromCase {
    const char* name;
    uint16_t pid;
    uint32_t window;
    std::size_t size;
};

class LdromThroughApplication : public VirtualBusTest,
                                public ::testing::WithParamInterface<LdromCase> {};

TEST_P(LdromThroughApplication, ErasesWritesAndReadsBackAtItsWindow) {
    const LdromCase& c = GetParam();
    SimDeviceConfig config;
    config.pid = c.pid;
    config.ldromHoldsLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    ASSERT_EQ(dev.Ldrom().size(), c.size);

    const Exchange erase = Transact(dev.AppIds(), ErasePacket(1, c.size, 0));
    EXPECT_EQ(erase.Command(), ERASE);
    EXPECT_EQ(erase.Status(), 1);
    EXPECT_EQ(dev.Ldrom(), std::vector<uint8_t>(c.size, 0xFF));

    const std::vector<uint8_t> data = Pattern(56, 0x11);
    const Exchange write = Transact(dev.AppIds(), WritePacket(1, c.window + 0x40, data));
    EXPECT_EQ(write.Status(), 1);
    EXPECT_EQ(write.Data(56), data);

    const Exchange read = Transact(dev.AppIds(), ReadPacket(1, 56, c.window + 0x40));
    EXPECT_EQ(read.Command(), READ);
    EXPECT_EQ(read.Data(56), data);
    const std::vector<uint8_t> ldrom = dev.Ldrom();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), ldrom.begin() + 0x40));

    // The other size's window is not this LDROM: the write is refused and changes nothing.
    const uint32_t wrongWindow = c.window == 0x100000 ? 0x10000000 : 0x100000;
    const Exchange stray = Transact(dev.AppIds(), WritePacket(1, wrongWindow, data));
    EXPECT_EQ(stray.Status(), 0);
    EXPECT_EQ(dev.Ldrom(), ldrom);
}

INSTANTIATE_TEST_SUITE_P(BothSizes, LdromThroughApplication,
                         ::testing::Values(LdromCase{"FourKb", 0x1A01, 0x100000, 0x1000},
                                           LdromCase{"EightKb", 0xD201, 0x10000000, 0x2000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
