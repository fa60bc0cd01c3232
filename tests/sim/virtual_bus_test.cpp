// The virtual bus driven through the HID transport with hand-built packets, on a virtual
// clock: application and loader answers, boot switches and re-enumeration, identity words,
// faults, power cuts and handle bookkeeping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "hid/hid_cmd.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "resources/ldrom_images.h"
#include "sim_packets.h"

namespace {

// One exchange as the transport makes it: find, open, write, read, close.
struct Exchange {
    // Result of OpenDevice; tests compare it with 0 or 1.
    int found = 0;
    // WriteReport's result; when it is zero the read is skipped and received stays 0.
    int written = 0;
    int received = 0;  // bytes including the report id
    int lastError = 0;
    // Copy of the transport's buffer: byte 0 is the report id, so packet byte n sits at report[n +
    // 1], which is why Command reads index 1 and Status index 2.
    std::array<uint8_t, 65> report{};

    uint8_t Command() const { return report[1]; }
    uint8_t Status() const { return report[2]; }
    // Returns the n bytes that follow the status byte; n may be at most 62, or the copy runs past
    // the 65-byte array.
    std::vector<uint8_t> Data(std::size_t n) const {
        return std::vector<uint8_t>(report.begin() + 3, report.begin() + 3 + n);
    }
};

// Each call builds a new CHidCmd and closes it at the end, so every exchange opens and releases
// its own handles. lastError and the report are copied before CloseDevice, and the fixture's
// TearDown check on open handles depends on that close.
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

class VirtualBusTest : public ::testing::Test {
protected:
    // The clock and the bus are installed as the process-wide clock and HID backend, so CHidCmd,
    // which the tests build with no arguments, reaches this bus. The sink records every hotplug
    // event in delivery order.
    void SetUp() override {
        SetClock(&clock);
        SetHidBackend(&bus);
        bus.Start([this](const HotplugEvent& e) { events.push_back(e); });
    }
    // The bus stops first and then must have no open handles, which catches an exchange or a test
    // that left one open; the globals are cleared so that nothing points at this fixture's clock
    // and bus once they are destroyed.
    void TearDown() override {
        bus.Stop();
        EXPECT_EQ(bus.OpenHandleCount(), 0);
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }

    // Returns, in delivery order, the paths of arrivals (true) or removals (false).
    std::vector<std::string> Paths(bool arrival) const {
        std::vector<std::string> out;
        for (const HotplugEvent& e : events)
            if (e.arrival == arrival)
                out.push_back(e.path);
        return out;
    }

    CVirtualClock clock;
    // The bus takes the clock at construction, so clock must stay declared before bus to exist by
    // then.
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
    // The version reply carries its three bytes right after the command echo, so report[2] is the
    // first version byte here, not a status.
    EXPECT_EQ(e.report[2], 0x01);
    EXPECT_EQ(e.report[3], 0x02);
    EXPECT_EQ(e.report[4], 0x0A);
    EXPECT_EQ(dev.ExchangeCount(), 1);
}

TEST_F(VirtualBusTest, AddedDeviceArrivesWithItsApplicationInterfaces) {
    SimDeviceConfig config;
    config.name = "kb";
    bus.AddDevice(config);

    // Each path carries the configured name and, after '&', the device's index on the bus; a
    // default configuration gives the 6C20/1A01 pair.
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6C20&PID_1A01&MI_00#kb&0",
                                                     "HID#VID_6C20&PID_1A01&MI_01#kb&0"}));
    // nullopt lists every interface: interface 0 has usage page 0x01 and usage 0x06, which the HID
    // usage tables name keyboard, and interface 1 sits on the vendor page 0xFF00.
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
    // Drops the add's two arrivals, so only the switch's own events are compared.
    events.clear();

    const int64_t t0 = clock.NowMs();
    const Exchange e = Transact(dev.AppIds(), SwitchBootPacket());
    EXPECT_EQ(e.received, 65);
    EXPECT_EQ(e.Command(), SWITCH_BOOT);
    EXPECT_EQ(e.Status(), 1);
    // Both application interfaces go during the exchange itself, but the loader's arrival is only
    // scheduled: nothing has arrived and NextEventTime is t0 + 300.
    EXPECT_EQ(Paths(false), (std::vector<std::string>{"HID#VID_6C20&PID_1A01&MI_00#sim0&0",
                                                      "HID#VID_6C20&PID_1A01&MI_01#sim0&0"}));
    EXPECT_TRUE(Paths(true).empty());
    EXPECT_FALSE(dev.Attached());
    EXPECT_EQ(bus.NextEventTime(), t0 + 300);

    // One millisecond before the due time Pump delivers nothing; at exactly t0 + 300 it delivers
    // the one loader arrival.
    clock.AdvanceTo(t0 + 299);
    EXPECT_EQ(bus.Pump(), 0);
    EXPECT_TRUE(Paths(true).empty());
    clock.AdvanceTo(t0 + 300);
    EXPECT_EQ(bus.Pump(), 1);
    // The loader shows up as one interface on its own VID/PID, with no MI_ part in the path.
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    EXPECT_TRUE(dev.InLoader());
    EXPECT_TRUE(dev.Attached());
}

// LDROM installation through the application, for both LDROM sizes.
struct LdromCase {
    const char* name;
    uint16_t pid;
    // Address at which the application reads and writes this LDROM; offset 0x40 of LDROM is window
    // + 0x40.
    uint32_t window;
    std::size_t size;
    // Base an erase must name, together with exactly this size, to clear this LDROM.
    uint32_t eraseBase;
};

class LdromThroughApplication : public VirtualBusTest,
                                public ::testing::WithParamInterface<LdromCase> {};

TEST_P(LdromThroughApplication, ErasesWritesAndReadsBackAtItsWindow) {
    const LdromCase& c = GetParam();
    SimDeviceConfig config;
    config.pid = c.pid;
    config.ldromHoldsLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    // The pid alone decides the LDROM size, and ldromHoldsLoader fills it.
    ASSERT_EQ(dev.Ldrom().size(), c.size);
    const std::vector<uint8_t> carried = dev.Ldrom();

    // Erases of the other variant, or of this size at the other base, change nothing.
    const uint32_t otherSize = c.size == 0x1000 ? 0x2000 : 0x1000;
    const uint32_t otherBase = c.eraseBase == 0 ? 0x10000000 : 0;
    const std::pair<uint32_t, uint32_t> strayErases[] = {{otherSize, otherBase},
                                                         {static_cast<uint32_t>(c.size), otherBase},
                                                         {otherSize, c.eraseBase}};
    for (const auto& [count, base] : strayErases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(Transact(dev.AppIds(), ErasePacket(1, count, base)).Status(), 0);
        EXPECT_EQ(dev.Ldrom(), carried);
    }

    // Matching both count and base clears the whole LDROM to 0xFF and answers status 1.
    const Exchange erase =
        Transact(dev.AppIds(), ErasePacket(1, static_cast<uint32_t>(c.size), c.eraseBase));
    EXPECT_EQ(erase.Command(), ERASE);
    EXPECT_EQ(erase.Status(), 1);
    EXPECT_EQ(dev.Ldrom(), std::vector<uint8_t>(c.size, 0xFF));

    const std::vector<uint8_t> data = Pattern(56, 0x11);
    // The reply echoes the 56 written bytes after the status, and a read at the same address
    // returns them again.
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

// pid 0x1A01 gives 4 KB read at 0x100000 and erased at base 0; pid 0xD201 gives 8 KB read at
// 0x10000000 and erased at base 0x10000000. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(BothSizes, LdromThroughApplication,
                         ::testing::Values(LdromCase{"FourKb", 0x1A01, 0x100000, 0x1000, 0},
                                           LdromCase{"EightKb", 0xD201, 0x10000000, 0x2000,
                                                     0x10000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Loader reads and writes through the family's APROM base.
struct BaseCase {
    const char* name;
    int family;
    UsbIds loader;
    uint32_t base;
    uint32_t foreignBase;  // the other base, which this family's APROM does not start at
};

class LoaderApromBase : public VirtualBusTest, public ::testing::WithParamInterface<BaseCase> {
protected:
    // The family alone decides which loader VID/PID the device answers at; the first test asserts
    // this against the case's loader.
    CSimDevice& AddLoader() {
        SimDeviceConfig config;
        config.family = GetParam().family;
        config.startInLoader = true;
        return bus.AddDevice(config);
    }
};

TEST_P(LoaderApromBase, WritesEchoesAndReadsBackFromItsBase) {
    const BaseCase& c = GetParam();
    CSimDevice& dev = AddLoader();
    ASSERT_EQ(dev.LoaderIds(), c.loader);
    const std::vector<uint8_t> first = Pattern(56, 0x30);
    const std::vector<uint8_t> second = Pattern(8, 0x90);

    // The second write starts where the first ended, so Aprom(64) is the 56 bytes of first
    // followed by the 8 of second; a 56-byte read from base + 8 returns expected[8..64).
    const Exchange w1 = Transact(c.loader, WritePacket(2, c.base, first));
    const Exchange w2 = Transact(c.loader, WritePacket(2, c.base + 56, second));
    EXPECT_EQ(w1.Command(), WRITE);
    EXPECT_EQ(w1.Status(), 1);
    EXPECT_EQ(w1.Data(56), first);
    EXPECT_EQ(w2.Status(), 1);
    EXPECT_EQ(w2.Data(8), second);

    std::vector<uint8_t> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(dev.Aprom(64), expected);
    const Exchange r = Transact(c.loader, ReadPacket(3, 56, c.base + 8));
    EXPECT_EQ(r.Command(), READ);
    EXPECT_EQ(r.Data(56), std::vector<uint8_t>(expected.begin() + 8, expected.end()));
}

TEST_P(LoaderApromBase, RefusesWritesAndErasesAimedAtTheOtherBase) {
    const BaseCase& c = GetParam();
    CSimDevice& dev = AddLoader();
    const std::vector<uint8_t> data = Pattern(56, 0x30);
    ASSERT_EQ(Transact(c.loader, WritePacket(2, c.base, data)).Status(), 1);

    // A write and an erase aimed at the base this family lacks both answer status 0, and the 56
    // bytes written before stay as they were.
    const Exchange stray = Transact(c.loader, WritePacket(2, c.foreignBase, Pattern(56, 0x77)));
    EXPECT_EQ(stray.Status(), 0);
    const Exchange strayErase = Transact(c.loader, ErasePacket(2, 0x1000, c.foreignBase));
    EXPECT_EQ(strayErase.Status(), 0);
    EXPECT_EQ(dev.Aprom(56), data);
}

TEST_P(LoaderApromBase, ErasesTheByteCountFromItsBase) {
    const BaseCase& c = GetParam();
    CSimDevice& dev = AddLoader();
    const std::vector<uint8_t> data = Pattern(56, 0x30);
    ASSERT_EQ(Transact(c.loader, WritePacket(2, c.base, data)).Status(), 1);

    // The count is in bytes: 40 clears bytes 0 to 39 to 0xFF, and bytes 40 to 55 keep the pattern.
    const Exchange erase = Transact(c.loader, ErasePacket(2, 40, c.base));
    EXPECT_EQ(erase.Command(), ERASE);
    EXPECT_EQ(erase.Status(), 1);
    std::vector<uint8_t> expected = data;
    std::fill_n(expected.begin(), 40, 0xFF);
    EXPECT_EQ(dev.Aprom(56), expected);
}

// Families 3, 7 and 6 place APROM at 0 and family 5 at 0x10000000; each uses its own loader
// identity.
INSTANTIATE_TEST_SUITE_P(Families, LoaderApromBase,
                         ::testing::Values(BaseCase{"Family3", 3, LOADER_IDENTITY_A, 0, 0x10000000},
                                           BaseCase{"Family7", 7, LOADER_IDENTITY_B, 0, 0x10000000},
                                           BaseCase{"Family5", 5, LOADER_IDENTITY_C, 0x10000000, 0},
                                           BaseCase{"Family6", 6, LOADER_IDENTITY_D, 0,
                                                    0x10000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads `length` bytes through a loader in 56-byte chunks, as a block read does.
std::vector<uint8_t> ReadThroughLoader(UsbIds loader, uint32_t start, uint32_t length) {
    std::vector<uint8_t> out;
    // Length 4096 takes 73 reads of 56 bytes (4088) and a last one of 8; length 4 takes a single
    // 4-byte read. n is never above 56, so it fits the packet's length byte.
    for (uint32_t offset = 0; offset < length; offset += 56) {
        const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(56, length - offset));
        const Exchange e = Transact(loader, ReadPacket(3, n, start + offset));
        EXPECT_EQ(e.Command(), READ);
        const std::vector<uint8_t> chunk = e.Data(n);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// The word's byte order is PID low, PID high, VID low, VID high: {0x6C21, 0x2B07} gives 07 2B 21
// 6C.
std::vector<uint8_t> WordBytes(UsbIds ids) {
    return {static_cast<uint8_t>(ids.pid), static_cast<uint8_t>(ids.pid >> 8),
            static_cast<uint8_t>(ids.vid), static_cast<uint8_t>(ids.vid >> 8)};
}

struct IdentityCase {
    const char* name;
    int family;
    UsbIds loader;
    // Block the test reads through the loader; the identity word lies wordOffset bytes into it.
    uint32_t blockStart;
    uint32_t blockLength;
    uint32_t wordOffset;
    // Base the big erase starts from, the family's APROM base.
    uint32_t apromBase;
};

class IdentityWordPlace : public VirtualBusTest,
                          public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(IdentityWordPlace, HoldsTheApplicationIdsAndSurvivesApromErase) {
    const IdentityCase& c = GetParam();
    SimDeviceConfig config;
    config.vid = 0x6C21;
    config.pid = 0x2B07;
    config.family = c.family;
    config.startInLoader = true;
    bus.AddDevice(config);
    // The word must carry the configured application VID/PID, not the default ones.
    const std::vector<uint8_t> word = WordBytes({0x6C21, 0x2B07});

    const std::vector<uint8_t> before = ReadThroughLoader(c.loader, c.blockStart, c.blockLength);
    ASSERT_EQ(before.size(), c.blockLength);
    EXPECT_EQ(
        std::vector<uint8_t>(before.begin() + c.wordOffset, before.begin() + c.wordOffset + 4),
        word);

    // Erasing and programming the largest image leaves the configuration bytes alone.
    ASSERT_EQ(Transact(c.loader, ErasePacket(2, 0x1F000, c.apromBase)).Status(), 1);
    const uint32_t wordAddress = c.blockStart + c.wordOffset;
    Transact(c.loader, WritePacket(2, wordAddress - 4, std::vector<uint8_t>(12, 0x00)));
    const std::vector<uint8_t> after = ReadThroughLoader(c.loader, c.blockStart, c.blockLength);
    EXPECT_EQ(std::vector<uint8_t>(after.begin() + c.wordOffset, after.begin() + c.wordOffset + 4),
              word);
}

// Family 3 reads a 4 KB block with the word at its start, family 7 only the four bytes at 0x7FFFC;
// families 5 and 6 read 512 bytes whose last four (0x1FC to 0x1FF) are the word.
INSTANTIATE_TEST_SUITE_P(
    Families, IdentityWordPlace,
    ::testing::Values(IdentityCase{"A", 3, LOADER_IDENTITY_A, 0x1F000, 4096, 0, 0},
                      IdentityCase{"B", 7, LOADER_IDENTITY_B, 0x7FFFC, 4, 0, 0},
                      IdentityCase{"C", 5, LOADER_IDENTITY_C, 0x1001DE00, 512, 0x1FC, 0x10000000},
                      IdentityCase{"D", 6, LOADER_IDENTITY_D, 0x1EA00, 512, 0x1FC, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBusTest, IdentityWordCanBeMovedToTheOtherPlacesOfFamilyThree) {
    SimDeviceConfig config;
    config.startInLoader = true;
    // A default configuration answers at LOADER_IDENTITY_A, as family 3 does in the table above.
    CSimDevice& dev = bus.AddDevice(config);
    const UsbIds other{0x1234, 0x5678};
    // Blanks the usual place at 0x1F000, then plants the application ids at offset 0x7FC of the
    // same block and foreign ids at 0x7FFC.
    dev.WriteFlash(0x1F000, std::vector<uint8_t>(4, 0xFF));
    dev.SetIdentityWord(0x1F7FC, dev.AppIds());
    dev.SetIdentityWord(0x7FFC, other);

    const std::vector<uint8_t> block = ReadThroughLoader(LOADER_IDENTITY_A, 0x1F000, 4096);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 4),
              std::vector<uint8_t>(4, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 0x7FC, block.begin() + 0x800),
              WordBytes(dev.AppIds()));
    // The word at 0x7FFC reads the same through the loader and straight from the device's flash.
    EXPECT_EQ(Transact(LOADER_IDENTITY_A, ReadPacket(3, 4, 0x7FFC)).Data(4), WordBytes(other));
    EXPECT_EQ(dev.ReadFlash(0x7FFC, 4), WordBytes(other));
}

// What LDROM holds decides whether the application restarts into the loader.
enum class LdromContent { Empty, CarriedAtStart, InstalledThroughApplication, OneByteOff };

struct SwitchCase {
    const char* name;
    LdromContent content;
    bool entersLoader;
};

class ApplicationBootSwitch : public VirtualBusTest,
                              public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ApplicationBootSwitch, EntersTheLoaderOnlyWhenLdromHoldsACarriedOne) {
    const SwitchCase& c = GetParam();
    SimDeviceConfig config;
    config.pid = 0x1A01;  // top bits 0x1: loader 136, 4 KB LDROM
    config.ldromHoldsLoader = c.content == LdromContent::CarriedAtStart;
    CSimDevice& dev = bus.AddDevice(config);
    if (c.content == LdromContent::InstalledThroughApplication ||
        c.content == LdromContent::OneByteOff) {
        // The flip at index 1000 needs an image longer than 1000 bytes; it changes only the low
        // bit, so the image differs from the carried one in a single byte.
        std::vector<uint8_t> image(FindLdromImage(136).begin(), FindLdromImage(136).end());
        ASSERT_FALSE(image.empty());
        if (c.content == LdromContent::OneByteOff)
            image[1000] ^= 0x01;
        // Clears the 4 KB LDROM at base 0, then writes it at its 0x100000 window in 56-byte
        // chunks; only the writes' statuses are checked.
        Transact(dev.AppIds(), ErasePacket(1, 0x1000, 0));
        for (std::size_t off = 0; off < image.size(); off += 56) {
            const std::size_t n = std::min<std::size_t>(56, image.size() - off);
            const Exchange w = Transact(
                dev.AppIds(), WritePacket(1, 0x100000 + static_cast<uint32_t>(off),
                                          std::span<const uint8_t>(image).subspan(off, n)));
            ASSERT_EQ(w.Status(), 1);
        }
    }
    // Drops the events of adding and installing, so only the switch's events remain.
    events.clear();

    const Exchange e = Transact(dev.AppIds(), SwitchBootPacket());
    EXPECT_EQ(e.received, 65) << "the switch is answered before the device goes";
    EXPECT_EQ(e.Command(), SWITCH_BOOT);
    // Waiting the configured re-enumeration time and pumping delivers whatever the switch
    // scheduled.
    clock.Advance(config.reenumerationMs);
    bus.Pump();

    EXPECT_EQ(dev.InLoader(), c.entersLoader);
    EXPECT_TRUE(dev.Attached());
    // Entering removes both application interfaces and brings the loader; staying means the device
    // never left, so no event fired, none is pending and the application still answers.
    if (c.entersLoader) {
        EXPECT_EQ(Paths(false).size(), 2u);
        EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    } else {
        EXPECT_TRUE(events.empty());
        EXPECT_EQ(bus.NextEventTime(), std::nullopt);
        EXPECT_EQ(Transact(dev.AppIds(), VersionPacket()).received, 65);
    }
}

INSTANTIATE_TEST_SUITE_P(
    LdromContents, ApplicationBootSwitch,
    ::testing::Values(SwitchCase{"Empty", LdromContent::Empty, false},
                      SwitchCase{"CarriedAtStart", LdromContent::CarriedAtStart, true},
                      SwitchCase{"InstalledThroughApplication",
                                 LdromContent::InstalledThroughApplication, true},
                      SwitchCase{"OneByteOff", LdromContent::OneByteOff, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBusTest, EnumerationFiresArrivalsWhoseTimeHasComeWithoutAPump) {
    SimDeviceConfig config;
    config.ldromHoldsLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    Transact(dev.AppIds(), SwitchBootPacket());
    events.clear();
    // Before the due time the loader is not on the bus.
    EXPECT_TRUE(bus.Enumerate(LOADER_IDENTITY_A).empty());

    clock.Advance(config.reenumerationMs);
    // Once the time has come, Enumerate itself delivers the due arrival and lists the loader, so
    // the following Pump has nothing left to deliver.
    const std::vector<HidInterfaceInfo> list = bus.Enumerate(LOADER_IDENTITY_A);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "HID#VID_6B10&PID_3F00#sim0&0");
    EXPECT_EQ(list[0].usage, 0);
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    EXPECT_EQ(bus.Pump(), 0);
}

// Faults hit one exchange, once. The device runs its loader so that status and data echo
// of a write can be seen; the fault is set for the second exchange.
struct FaultCase {
    const char* name;
    SimFault::Kind kind;
    // Value WriteReport should return for the faulted exchange; received is the byte count
    // ReadReport should return.
    int written;
    int received;
    bool commandEchoed;
    uint8_t status;
    // How many of the 56 echoed data bytes should differ from what was sent.
    int echoBytesDiffering;
    bool apromWritten;
    int errorCode;
};

class FaultAtExchange : public VirtualBusTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultAtExchange, HitsTheNthExchangeOnce) {
    const FaultCase& c = GetParam();
    SimDeviceConfig config;
    config.startInLoader = true;
    // Fires on the device's second exchange; the read below is the first.
    config.fault = {c.kind, 2};
    CSimDevice& dev = bus.AddDevice(config);
    const std::vector<uint8_t> data = Pattern(56, 0x42);
    ASSERT_EQ(Transact(LOADER_IDENTITY_A, ReadPacket(3, 4, 0)).received, 65);
    events.clear();

    const Exchange e = Transact(LOADER_IDENTITY_A, WritePacket(2, 0x200, data));
    // The faulted exchange is counted even when its write never arrives.
    EXPECT_EQ(dev.ExchangeCount(), 2);
    EXPECT_EQ(e.written, c.written);
    EXPECT_EQ(e.received, c.received);
    EXPECT_EQ(e.lastError, c.errorCode);
    // Command and status are checked only when a reply came; the echo only when the whole 65 bytes
    // came.
    if (c.received > 0) {
        EXPECT_EQ(e.Command() == WRITE, c.commandEchoed);
        EXPECT_EQ(e.Status(), c.status);
    }
    if (c.received == 65) {
        const std::vector<uint8_t> echo = e.Data(56);
        int differing = 0;
        for (std::size_t i = 0; i < 56; ++i)
            differing += echo[i] != data[i];
        EXPECT_EQ(differing, c.echoBytesDiffering);
    }
    // Faults that only spoil the reply still leave the data in flash; Unplug and
    // WriteNeverCompletes do not.
    EXPECT_EQ(dev.ReadFlash(0x200, 56) == data, c.apromWritten);

    // The loader's interface must be gone so that finding it fails; Replug brings it back as a new
    // arrival.
    if (c.kind == SimFault::Kind::Unplug) {
        EXPECT_FALSE(dev.Attached());
        EXPECT_EQ(Paths(false), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
        EXPECT_EQ(Transact(LOADER_IDENTITY_A, VersionPacket()).found, 0);
        bus.Replug(dev);
        EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    }
    // The fault fires once: the next write gets a full, correct reply.
    const Exchange next = Transact(LOADER_IDENTITY_A, WritePacket(2, 0x200, data));
    EXPECT_EQ(next.received, 65);
    EXPECT_EQ(next.Status(), 1);
    EXPECT_EQ(next.Data(56), data);
}

using K = SimFault::Kind;
// ShortReply delivers 3 bytes (report id, command, status), so command and status are checked but
// not the echo; NoReply's read times out with ETIMEDOUT; Unplug and WriteNeverCompletes fail on
// the write, leaving nothing to read.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultAtExchange,
    ::testing::Values(FaultCase{"NoReply", K::NoReply, 1, 0, false, 0, 0, true, ETIMEDOUT},
                      FaultCase{"BadEcho", K::BadEcho, 1, 65, false, 1, 0, true, 0},
                      FaultCase{"BadDataEcho", K::BadDataEcho, 1, 65, true, 1, 1, true, 0},
                      FaultCase{"Status0", K::Status0, 1, 65, true, 0, 0, true, 0},
                      FaultCase{"ShortReply", K::ShortReply, 1, 3, true, 1, 0, true, 0},
                      FaultCase{"Unplug", K::Unplug, 0, 0, false, 0, 0, false, ENODEV},
                      FaultCase{"WriteNeverCompletes", K::WriteNeverCompletes, 0, 0, false, 0, 0,
                                false, ETIMEDOUT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBusTest, UnansweredExchangesSpendTheirBoundOnTheClock) {
    SimDeviceConfig config;
    config.latencyMs = 2;
    CSimDevice& dev = bus.AddDevice(config);

    int64_t start = clock.NowMs();
    Transact(dev.AppIds(), VersionPacket());
    // With 2 ms latency a normal exchange takes exactly 2 ms of virtual time.
    EXPECT_EQ(clock.NowMs() - start, 2);

    dev.SetFault({SimFault::Kind::NoReply, 2});
    start = clock.NowMs();
    // Exchange 2: the write's half of the latency (1 ms) plus the full wait bound of the read that
    // gets no reply.
    Transact(dev.AppIds(), VersionPacket());
    EXPECT_EQ(clock.NowMs() - start, 1 + HID_COMPLETION_WAIT_MS);

    dev.SetFault({SimFault::Kind::WriteNeverCompletes, 3});
    start = clock.NowMs();
    // Exchange 3: the write itself spends the whole bound and the read is never made.
    Transact(dev.AppIds(), VersionPacket());
    EXPECT_EQ(clock.NowMs() - start, HID_COMPLETION_WAIT_MS);
}

// The reply is due at the write's start plus the latency: time the host spends between its
// write and its read is part of the exchange, not added to it, and a read after the reply's
// time takes none.
TEST_F(VirtualBusTest, AReplyIsDueAtTheWritesStartPlusTheLatency) {
    struct Case {
        int latencyMs;
        int hostMsBetween;  // the host's own work after the write returned
        int64_t exchangeMs;
    };
    // Each case adds a new device, so the n-th device's path ends in &n.
    int added = 0;  // each case's device is the next on the bus
    // Latency 4: the write takes 2 and the reply is due at 4. Host 1 ms puts the read at 3, which
    // waits 1 more, still 4; host 9 puts it at 11, after the reply, so the read takes 0 and the
    // total is 2 + 9; latency 0 leaves only the host's 3.
    for (const Case c : {Case{.latencyMs = 4, .hostMsBetween = 0, .exchangeMs = 4},
                         Case{.latencyMs = 4, .hostMsBetween = 1, .exchangeMs = 4},
                         Case{.latencyMs = 4, .hostMsBetween = 9, .exchangeMs = 2 + 9},
                         Case{.latencyMs = 0, .hostMsBetween = 3, .exchangeMs = 3}}) {
        SCOPED_TRACE(testing::Message()
                     << c.latencyMs << " ms latency, " << c.hostMsBetween << " ms of host work");
        SimDeviceConfig config;
        config.latencyMs = c.latencyMs;
        CSimDevice& dev = bus.AddDevice(config);
        const std::string path = "HID#VID_6C20&PID_1A01&MI_01#sim0&" + std::to_string(added++);
        const HidHandle reader = bus.Open(path, HidAccess::Read);
        const HidHandle writer = bus.Open(path, HidAccess::Write);
        const Packet packet = VersionPacket();
        std::array<uint8_t, 65> report{};
        // Byte 0 stays 0 as the report id, and the packet follows from byte 1.
        std::copy(packet.begin(), packet.end(), report.begin() + 1);

        const int64_t start = clock.NowMs();
        ASSERT_EQ(bus.Write(writer, report, 2000).status, HidStatus::Ok);
        EXPECT_EQ(clock.NowMs() - start, c.latencyMs / 2) << "the write's share";
        clock.Advance(c.hostMsBetween);
        EXPECT_EQ(bus.Read(reader, report, 2000).status, HidStatus::Ok);
        EXPECT_EQ(clock.NowMs() - start, c.exchangeMs);
        bus.Close(reader);
        bus.Close(writer);
        bus.Unplug(dev);
    }
}

struct OrderCase {
    const char* name;
    uint16_t pid;
    // Interface numbers in the order they should arrive; empty means ascending.
    std::vector<int> arrivalOrder;
    std::vector<int> expected;
};

class ArrivalOrder : public VirtualBusTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(ArrivalOrder, ApplicationInterfacesArriveInTheConfiguredOrder) {
    const OrderCase& c = GetParam();
    SimDeviceConfig config;
    config.pid = c.pid;
    config.startInLoader = true;
    config.arrivalOrder = c.arrivalOrder;
    bus.AddDevice(config);
    events.clear();

    // Switching from the loader removes its single interface at once.
    Transact(LOADER_IDENTITY_A, SwitchBootPacket());
    EXPECT_EQ(Paths(false), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    clock.Advance(config.reenumerationMs);
    // Pump counts 1 even when two or four interfaces arrive, so its count is not one per
    // interface.
    EXPECT_EQ(bus.Pump(), 1);

    std::vector<std::string> expected;
    for (int mi : c.expected) {
        char path[64];
        // The pid is printed as four uppercase hex digits and the interface as two decimal digits,
        // matching the bus's paths.
        std::snprintf(path, sizeof path, "HID#VID_6C20&PID_%04X&MI_%02d#sim0&0", c.pid, mi);
        expected.push_back(path);
    }
    EXPECT_EQ(Paths(true), expected);
    // Enumeration keeps interface order whatever the arrival order was.
    const std::vector<HidInterfaceInfo> list = bus.Enumerate(UsbIds{0x6C20, c.pid});
    ASSERT_EQ(list.size(), c.expected.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].interfaceNumber, static_cast<int>(i));
}

// Listed interfaces arrive first in the listed order and unlisted ones follow in ascending order,
// so {2} gives 2, 0, 1, 3.
INSTANTIATE_TEST_SUITE_P(
    Orders, ArrivalOrder,
    ::testing::Values(OrderCase{"TwoAscending", 0x1A01, {}, {0, 1}},
                      OrderCase{"TwoVendorFirst", 0x1A01, {1, 0}, {1, 0}},
                      OrderCase{"FourAscending", FOUR_INTERFACE_PID, {}, {0, 1, 2, 3}},
                      OrderCase{"FourShuffled", FOUR_INTERFACE_PID, {3, 1, 0, 2}, {3, 1, 0, 2}},
                      OrderCase{"FourPartlyListed", FOUR_INTERFACE_PID, {2}, {2, 0, 1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The application's version after an update comes from the image it was given.
struct VersionCase {
    const char* name;
    std::size_t imageLength;  // 0: APROM never written
    std::array<uint8_t, 3> expected;
};

class VersionAfterUpdate : public VirtualBusTest,
                           public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionAfterUpdate, ComesFromImageBytesAtOffset0x100) {
    const VersionCase& c = GetParam();
    SimDeviceConfig config;
    config.family = 5;
    config.startInLoader = true;
    config.version = {9, 9, 9};
    CSimDevice& dev = bus.AddDevice(config);
    // Fills bytes 0x100 to 0x102 with 1, 2, 3 where the image reaches them; a 0x102-byte image
    // holds only 1 and 2.
    std::vector<uint8_t> image(c.imageLength, 0x00);
    for (std::size_t i = 0x100; i < std::min<std::size_t>(image.size(), 0x103); ++i)
        image[i] = static_cast<uint8_t>(i - 0xFF);  // 1, 2, 3

    // Family 5's APROM starts at 0x10000000; the image's own length is erased there and then
    // written in 56-byte chunks, each of which must answer status 1.
    if (!image.empty()) {
        Transact(LOADER_IDENTITY_C,
                 ErasePacket(2, static_cast<uint32_t>(image.size()), 0x10000000));
        for (std::size_t off = 0; off < image.size(); off += 56) {
            const std::size_t n = std::min<std::size_t>(56, image.size() - off);
            ASSERT_EQ(Transact(LOADER_IDENTITY_C,
                               WritePacket(2, 0x10000000 + static_cast<uint32_t>(off),
                                           std::span<const uint8_t>(image).subspan(off, n)))
                          .Status(),
                      1);
        }
    }
    // Booting the application after its re-enumeration time lets the version be read at the
    // application's ids.
    Transact(LOADER_IDENTITY_C, SwitchBootPacket());
    clock.Advance(config.reenumerationMs);
    bus.Pump();

    const Exchange e = Transact(dev.AppIds(), VersionPacket());
    ASSERT_EQ(e.received, 65);
    EXPECT_EQ((std::array<uint8_t, 3>{e.report[2], e.report[3], e.report[4]}), c.expected);
    EXPECT_EQ(dev.Version(), c.expected);
}

// Never written keeps the configured 9, 9, 9; an image ending at 0x102 gives 0, 0, 0 even though
// it holds two of the version bytes; 0x103 bytes or more give 1, 2, 3.
INSTANTIATE_TEST_SUITE_P(Images, VersionAfterUpdate,
                         ::testing::Values(VersionCase{"NeverWritten", 0, {9, 9, 9}},
                                           VersionCase{"EndsBeforeTheVersion", 0x102, {0, 0, 0}},
                                           VersionCase{"JustHoldsTheVersion", 0x103, {1, 2, 3}},
                                           VersionCase{"Longer", 0x400, {1, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualBusTest, EnumerationListsDevicesInInsertionOrderAndHonoursTheFilter) {
    SimDeviceConfig first;
    first.pid = FOUR_INTERFACE_PID;
    first.name = "one";
    SimDeviceConfig second;
    second.startInLoader = true;
    second.family = 7;
    second.name = "two";
    SimDeviceConfig third;
    third.name = "three";
    bus.AddDevice(first);
    bus.AddDevice(second);
    bus.AddDevice(third);

    std::vector<std::string> paths;
    // Devices come in insertion order with each one's interfaces in ascending order; the second
    // device, started in family 7's loader, has one interface at 6B11/3F00.
    for (const HidInterfaceInfo& i : bus.Enumerate(std::nullopt))
        paths.push_back(i.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "HID#VID_6C20&PID_D410&MI_00#one&0", "HID#VID_6C20&PID_D410&MI_01#one&0",
                         "HID#VID_6C20&PID_D410&MI_02#one&0", "HID#VID_6C20&PID_D410&MI_03#one&0",
                         "HID#VID_6B11&PID_3F00#two&1", "HID#VID_6C20&PID_1A01&MI_00#three&2",
                         "HID#VID_6C20&PID_1A01&MI_01#three&2"}));

    // The filter matches VID and PID exactly: the four-interface device gives four entries, with
    // the vendor page on interface 1, and an unknown PID gives none.
    const std::vector<HidInterfaceInfo> four = bus.Enumerate(UsbIds{0x6C20, FOUR_INTERFACE_PID});
    ASSERT_EQ(four.size(), 4u);
    int usageZero = 0;
    for (const HidInterfaceInfo& i : four)
        usageZero += i.usage == 0;
    EXPECT_EQ(usageZero, 1) << "only the vendor interface answers the protocol";
    EXPECT_EQ(four[1].usagePage, 0xFF00);
    EXPECT_EQ(four[1].usage, 0);
    EXPECT_TRUE(bus.Enumerate(UsbIds{0x6C20, 0x9999}).empty());
}

TEST_F(VirtualBusTest, ReplyReachesOnlyReadHandlesOpenBeforeTheWrite) {
    bus.AddDevice(SimDeviceConfig{});
    const std::string path = "HID#VID_6C20&PID_1A01&MI_01#sim0&0";
    const HidHandle early = bus.Open(path, HidAccess::Read);
    const HidHandle writer = bus.Open(path, HidAccess::Write);
    ASSERT_NE(early, INVALID_HID_HANDLE);
    ASSERT_NE(writer, INVALID_HID_HANDLE);
    const Packet packet = VersionPacket();
    std::array<uint8_t, 65> report{};
    std::copy(packet.begin(), packet.end(), report.begin() + 1);
    ASSERT_EQ(bus.Write(writer, report, 2000).status, HidStatus::Ok);
    // A read handle opened after the write missed the reply, and it too must be closed before
    // TearDown checks the count.
    const HidHandle late = bus.Open(path, HidAccess::Read);
    EXPECT_EQ(bus.OpenHandleCount(), 3);

    std::array<uint8_t, 65> buf{};
    // The late handle waits its whole timeout; the early one gets the 65-byte reply, and only
    // once.
    const HidResult lateRead = bus.Read(late, buf, 2000);
    EXPECT_EQ(lateRead.status, HidStatus::Timeout);
    const HidResult earlyRead = bus.Read(early, buf, 2000);
    EXPECT_EQ(earlyRead.status, HidStatus::Ok);
    EXPECT_EQ(earlyRead.bytes, 65u);
    EXPECT_EQ(buf[1], GET_VERSION);
    EXPECT_EQ(bus.Read(early, buf, 2000).status, HidStatus::Timeout) << "one reply, read once";

    for (HidHandle h : {early, writer, late})
        bus.Close(h);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(VirtualBusTest, HandlesOfARemovedDeviceFailWithNoDevice) {
    CSimDevice& dev = bus.AddDevice(SimDeviceConfig{});
    const std::string path = "HID#VID_6C20&PID_1A01&MI_01#sim0&0";
    const HidHandle reader = bus.Open(path, HidAccess::Read);
    const HidHandle writer = bus.Open(path, HidAccess::Write);
    // Unplugging makes the open handles dead without closing them.
    bus.Unplug(dev);

    std::array<uint8_t, 65> report{};
    const HidResult w = bus.Write(writer, report, 2000);
    EXPECT_EQ(w.status, HidStatus::Error);
    EXPECT_EQ(w.error, ENODEV);
    const HidResult r = bus.Read(reader, report, 2000);
    EXPECT_EQ(r.status, HidStatus::Error);
    EXPECT_EQ(r.error, ENODEV);
    // The path cannot be opened while the device is away.
    EXPECT_EQ(bus.Open(path, HidAccess::Read), INVALID_HID_HANDLE);

    // The same interface back again is a new arrival: old handles stay dead.
    bus.Replug(dev);
    EXPECT_EQ(bus.Write(writer, report, 2000).error, ENODEV);
    // Dead handles still count as open until closed; no write reached the device, so it counts no
    // exchange.
    bus.Close(reader);
    bus.Close(writer);
    EXPECT_EQ(dev.ExchangeCount(), 0);
}

TEST_F(VirtualBusTest, KeyboardInterfaceAcceptsWritesButNeverAnswers) {
    CSimDevice& dev = bus.AddDevice(SimDeviceConfig{});
    const std::string path = "HID#VID_6C20&PID_1A01&MI_00#sim0&0";
    const HidHandle reader = bus.Open(path, HidAccess::Read);
    const HidHandle writer = bus.Open(path, HidAccess::Write);
    Packet packet = VersionPacket();
    std::array<uint8_t, 65> report{};
    std::copy(packet.begin(), packet.end(), report.begin() + 1);

    // Interface 0 takes the write, but its read waits the full 2000 ms on the virtual clock and
    // the device counts no exchange.
    EXPECT_EQ(bus.Write(writer, report, 2000).status, HidStatus::Ok);
    const int64_t start = clock.NowMs();
    EXPECT_EQ(bus.Read(reader, report, 2000).status, HidStatus::Timeout);
    EXPECT_EQ(clock.NowMs() - start, 2000);
    EXPECT_EQ(dev.ExchangeCount(), 0);
    bus.Close(reader);
    bus.Close(writer);
}

TEST_F(VirtualBusTest, UnplugDuringReenumerationDropsTheArrivalUntilReplug) {
    SimDeviceConfig config;
    config.ldromHoldsLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    Transact(dev.AppIds(), SwitchBootPacket());
    // Unplugging while the loader's arrival is pending cancels that arrival.
    bus.Unplug(dev);
    events.clear();

    clock.Advance(config.reenumerationMs);
    EXPECT_EQ(bus.Pump(), 0);
    EXPECT_TRUE(events.empty()) << "nothing was attached, so nothing is removed or arrives";
    EXPECT_FALSE(dev.Attached());

    // Replug attaches the device straight into the loader it was switching to, and the loader
    // arrives at once.
    bus.Replug(dev);
    EXPECT_TRUE(dev.Attached());
    EXPECT_TRUE(dev.InLoader());
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
}

TEST_F(VirtualBusTest, StoppedBusDeliversNoMoreEvents) {
    CSimDevice& dev = bus.AddDevice(SimDeviceConfig{});
    events.clear();
    // After Stop the bus still unplugs and replugs the device, but the sink hears nothing.
    bus.Stop();
    bus.Unplug(dev);
    bus.Replug(dev);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(dev.Attached());
}

TEST_F(VirtualBusTest, RemovalEventIsDeliveredFromInsideTheExchangeThatCausedIt) {
    SimDeviceConfig config;
    config.ldromHoldsLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    std::vector<bool> attachedAtEvent;
    // A sink that reads the bus back sees the device already gone.
    bus.Start([&](const HotplugEvent& e) {
        events.push_back(e);
        attachedAtEvent.push_back(!bus.Enumerate(dev.AppIds()).empty());
    });
    Transact(dev.AppIds(), SwitchBootPacket());
    EXPECT_EQ(Paths(false).size(), 2u);
    EXPECT_EQ(attachedAtEvent, (std::vector<bool>{false, false}));
}

TEST_F(VirtualBusTest, BriefUnplugWithDelayedEventsIsSeenOnTheBusBeforeTheSinkHearsOfIt) {
    // Bus changes take effect at once, but each event reaches the sink 500 ms later.
    bus.SetEventDelayMs(500);
    SimDeviceConfig config;
    config.startInLoader = true;
    config.replugMs = 1500;
    config.fault = {SimFault::Kind::Unplug, 2};
    CSimDevice& dev = bus.AddDevice(config);
    EXPECT_TRUE(events.empty()) << "the arrival waits for its delay too";
    clock.Advance(500);
    bus.Pump();
    ASSERT_EQ(Paths(true).size(), 1u);
    events.clear();

    // Exchange 1 succeeds; the write through cmd's own handle below is exchange 2, which unplugs
    // the device.
    EXPECT_EQ(Transact(dev.LoaderIds(), ReadPacket(3, 4, 0)).received, 65);
    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(dev.LoaderIds().vid, dev.LoaderIds().pid), 1);
    const int64_t unplugged = clock.NowMs();
    EXPECT_EQ(bus.Write(cmd.m_io.m_hWrite, cmd.m_report, 2000).error, ENODEV);
    cmd.CloseDevice();
    EXPECT_TRUE(bus.Enumerate(dev.LoaderIds()).empty()) << "gone from the bus at once";
    EXPECT_TRUE(events.empty()) << "but not yet announced";
    EXPECT_EQ(bus.NextEventTime(), unplugged + 500);

    // Advance takes a step, not a time, so the step to unplugged + 500 is worked out from now.
    clock.Advance(unplugged + 500 - clock.NowMs());
    bus.Pump();
    EXPECT_EQ(Paths(false), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    // At unplugged + 1500 the device is back on the bus, still in its loader, but its arrival is
    // announced only at unplugged + 2000.
    clock.Advance(1000);
    bus.Pump();
    EXPECT_EQ(bus.Enumerate(dev.LoaderIds()).size(), 1u) << "back after 1.5 s, still the loader";
    EXPECT_TRUE(Paths(true).empty());
    clock.Advance(500);
    bus.Pump();
    EXPECT_EQ(Paths(true), (std::vector<std::string>{"HID#VID_6B10&PID_3F00#sim0&0"}));
    EXPECT_EQ(Transact(dev.LoaderIds(), ReadPacket(3, 4, 0)).received, 65);
}

// Runs on the real clock with no fixture: the pump thread started by StartRealtimePump delivers
// events without any Pump call.
TEST(VirtualBusRealtime, PumpThreadDeliversTheArrivalOnItsOwn) {
    CSystemClock realClock;
    CVirtualBus bus(realClock);
    SetHidBackend(&bus);
    // Guards arrivals, which the pump thread fills and this thread reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> arrivals;
    bus.Start([&](const HotplugEvent& e) {
        if (!e.arrival)
            return;
        std::lock_guard lock(mutex);
        arrivals.push_back(e.path);
        arrived.notify_all();
    });
    SimDeviceConfig config;
    config.startInLoader = true;
    config.latencyMs = 0;
    config.reenumerationMs = 0;
    CSimDevice& dev = bus.AddDevice(config);
    // Drops the loader's arrival from the add, so only arrivals after the switch are counted.
    bus.StartRealtimePump();
    {
        std::lock_guard lock(mutex);
        arrivals.clear();
    }

    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(LOADER_IDENTITY_A.vid, LOADER_IDENTITY_A.pid), 1);
    const Packet packet = SwitchBootPacket();
    ASSERT_EQ(cmd.WriteReport(packet.data()), 1);
    ASSERT_EQ(cmd.ReadReport(), 65);
    cmd.CloseDevice();
    {
        std::unique_lock lock(mutex);
        // Waits up to 10 s for the application's two interfaces; re-enumeration time 0 makes them
        // due at once.
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return arrivals.size() == 2; });
        EXPECT_EQ(arrivals.size(), 2u);
    }
    EXPECT_FALSE(dev.InLoader());
    bus.Stop();
    // The backend is cleared by hand because this test has no TearDown.
    SetHidBackend(nullptr);
}

TEST_F(VirtualBusTest, PlantedApromBytesAreErasedButConfigurationBytesStay) {
    SimDeviceConfig config;
    config.startInLoader = true;
    CSimDevice& dev = bus.AddDevice(config);
    const std::vector<uint8_t> code = Pattern(16, 0x05);
    // Plants bytes straight into flash: Aprom then shows 0xFF up to 0x400 and the planted 16 bytes
    // after it.
    dev.WriteFlash(0x400, code);
    dev.WriteFlash(0x1F010, std::vector<uint8_t>{0xA5});
    EXPECT_EQ(dev.Aprom(0x410), [&] {
        std::vector<uint8_t> v(0x400 + code.size(), 0xFF);
        std::copy(code.begin(), code.end(), v.begin() + 0x400);
        return v;
    }());

    // The erase covers 0 to 0x1EFFF: the code at 0x400 is cleared, while the byte at 0x1F010 and
    // the identity word at 0x1F000 lie past its end and stay.
    ASSERT_EQ(Transact(LOADER_IDENTITY_A, ErasePacket(2, 0x1F000, 0)).Status(), 1);
    EXPECT_EQ(dev.ReadFlash(0x400, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(dev.ReadFlash(0x1F010, 1), std::vector<uint8_t>{0xA5});
    EXPECT_EQ(dev.ReadFlash(0x1F000, 4), WordBytes(dev.AppIds()));
}

TEST_F(VirtualBusTest, HandlesAnswerOnlyInTheDirectionTheyWereOpenedFor) {
    bus.AddDevice(SimDeviceConfig{});
    const std::string path = "HID#VID_6C20&PID_1A01&MI_01#sim0&0";
    const HidHandle reader = bus.Open(path, HidAccess::Read);
    const HidHandle writer = bus.Open(path, HidAccess::Write);
    std::array<uint8_t, 65> report{};
    // A read handle cannot write, a write handle cannot read, and an unknown handle value fails
    // too, each with EBADF.
    EXPECT_EQ(bus.Write(reader, report, 2000).error, EBADF);
    EXPECT_EQ(bus.Read(writer, report, 2000).error, EBADF);
    EXPECT_EQ(bus.Write(12345, report, 2000).error, EBADF);
    bus.Close(reader);
    bus.Close(writer);
    // Closing the invalid handle is accepted and changes no count.
    bus.Close(INVALID_HID_HANDLE);
    EXPECT_EQ(bus.OpenHandleCount(), 0);
}

TEST_F(VirtualBusTest, PowerCutRemovesItAndBringsBackTheFirmwareItBoots) {
    SimDeviceConfig config;
    config.startInLoader = true;
    config.replugMs = 20'000;  // longer than the transport's bounds
    config.fault = {SimFault::Kind::PowerCut, 2, false};
    CSimDevice& device = bus.AddDevice(config);
    const UsbIds loader = device.LoaderIds();
    // Exchange 1 erases; the write is exchange 2, where the power is cut.
    ASSERT_EQ(Transact(loader, ErasePacket(2, 0x1000, 0)).Status(), 1);
    events.clear();
    EXPECT_EQ(Transact(loader, WritePacket(2, 0, Pattern(56, 1))).lastError, ENODEV);
    // The cut removes the device with a single removal event and leaves the bus empty.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].arrival);
    EXPECT_TRUE(bus.Enumerate(std::nullopt).empty());

    // After replugMs the device returns with one arrival, booting into the loader again.
    clock.Advance(20'000);
    bus.Pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(events[1].arrival);
    EXPECT_TRUE(device.InLoader()) << "the boot selection still names the loader";
    EXPECT_EQ(bus.Enumerate(loader).size(), 1u);
}

TEST_F(VirtualBusTest, PowerCutWithoutReturnKeepsItAwayForTheRun) {
    SimDeviceConfig config;
    config.startInLoader = true;
    config.fault = {SimFault::Kind::PowerCut, 1, false};
    CSimDevice& device = bus.AddDevice(config);
    // The cut hits the erase, the first exchange; with replugMs left unset the device is still
    // gone after 60 s.
    EXPECT_EQ(Transact(device.LoaderIds(), ErasePacket(2, 0x1000, 0)).lastError, ENODEV);
    clock.Advance(60'000);
    bus.Pump();
    EXPECT_FALSE(device.Attached());
    EXPECT_TRUE(bus.Enumerate(std::nullopt).empty());
}

TEST_F(VirtualBusTest, RestartIntoAnApplicationThatCannotRunLeavesNothingToFind) {
    SimDeviceConfig config;
    config.startInLoader = true;
    config.replugMs = 0;
    CSimDevice& device = bus.AddDevice(config);
    const UsbIds loader = device.LoaderIds();
    // Erasing the first 4 KB of APROM at base 0 leaves an application that cannot run.
    ASSERT_EQ(Transact(loader, ErasePacket(2, 0x1000, 0)).Status(), 1);
    // Restarted into an erased APROM: the core faults, no interface appears.
    ASSERT_EQ(Transact(loader, SwitchBootPacket()).Status(), 1);
    // After 1 s the device has left the loader, yet the bus lists no interface at all.
    clock.Advance(1000);
    bus.Pump();
    EXPECT_FALSE(device.InLoader());
    EXPECT_TRUE(bus.Enumerate(std::nullopt).empty());
}

}  // namespace
