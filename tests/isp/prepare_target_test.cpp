// Loader installation through the application, the identity tests of PrepareTarget, and the
// boot switch into the loader.
#include <gtest/gtest.h>

#include <filesystem>

#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"
#include "isp_test_support.h"
#include "resources/ldrom_images.h"

namespace isp_test {
namespace {

using Kind = SimFault::Kind;

// One row per loader image: the application ids, the resource holding the image, the address it is
// written to, the erase packet's tail, how many write packets and read-back chunks the trace must
// show, and the single pause expected after the erase.
struct LdromRow {
    const char* name;
    UsbIds app;
    int resourceId;
    uint32_t writeAddress;
    std::vector<uint8_t> eraseTail;  // erase packet bytes from offset 4: count, base
    std::size_t writePackets;
    std::size_t readBack;
    int64_t erasePauseMs;
};

// Gives the erase packet's bytes from offset 4, the byte count and then the base address, both
// little-endian; EraseTail(0x1000, 0) yields 00 10 00 00 00 00 00 00.
std::vector<uint8_t> EraseTail(uint32_t count, uint32_t base) {
    std::vector<uint8_t> t = Le32(count);
    for (uint8_t b : Le32(base))
        t.push_back(b);
    return t;
}

// Row for a 4 KB loader area at 0x100000: erase 0x1000 bytes from 0, then 74 read-back chunks,
// because 73 chunks of 56 bytes cover only 4088 of the 4096 bytes, and an 80 ms pause after the
// erase.
LdromRow Row4K(const char* name, UsbIds app, int id, std::size_t packets) {
    return {name, app, id, 0x100000, EraseTail(0x1000, 0), packets, 74, 80};
}

class InstallLdromTest : public IspBusTest, public ::testing::WithParamInterface<LdromRow> {};

TEST_P(InstallLdromTest, WritesTheImageOfThePidAndVerifiesItByReadBack) {
    const LdromRow& row = GetParam();
    CSimDevice& d = AddApplication(row.app);
    dev.m_usDevVID = row.app.vid;
    dev.m_usDevPID = row.app.pid;
    const std::span<const uint8_t> image = FindLdromImage(row.resourceId);
    ASSERT_FALSE(image.empty());

    // The wrapper logs every SleepMs made during the installation. Bus latency is charged
    // elsewhere, so the one expected entry is the erase pause. The plain clock is restored before
    // any assertion can end the test.
    CPauseRecorder recorder(clock);
    SetClock(&recorder);
    const int installed = dev.InstallLdrom();
    SetClock(&clock);
    ASSERT_NE(installed, 0);
    EXPECT_EQ(recorder.pauses, std::vector<int64_t>{row.erasePauseMs});
    EXPECT_EQ(g_pLdromImage, image.data());
    EXPECT_EQ(g_nLdromSize, image.size());

    // Exactly one erase goes out, and it covers the row's whole loader area.
    const auto erases = WritesOf(0xF1);
    ASSERT_EQ(erases.size(), 1u);
    std::vector<uint8_t> erase{0xF1, 1, 0, 0};
    erase.insert(erase.end(), row.eraseTail.begin(), row.eraseTail.end());
    EXPECT_EQ(erases[0], WriteLine(row.app, erase));

    const auto writes = WritesOf(0xF2);
    ASSERT_EQ(writes.size(), row.writePackets);
    // Each data packet carries at most 56 image bytes after the 8-byte head, at addresses rising
    // by 56 from the row's write address.
    std::vector<uint8_t> first = Head(0xF2, 56, 1, row.writeAddress);
    first.insert(first.end(), image.begin(), image.begin() + 56);
    EXPECT_EQ(writes.front(), WriteLine(row.app, first));
    // The last packet holds the remainder. For example, a 3900-byte image sent in 70 packets gives
    // lastOffset 69·56 = 3864 and lastLen 36.
    const uint32_t lastOffset = static_cast<uint32_t>((row.writePackets - 1) * 56);
    const uint8_t lastLen = static_cast<uint8_t>(image.size() - lastOffset);
    std::vector<uint8_t> last = Head(0xF2, lastLen, 1, row.writeAddress + lastOffset);
    last.insert(last.end(), image.begin() + lastOffset, image.end());
    // Its unused data bytes are not zero: they keep the previous packet's bytes at the same
    // positions. With lastLen 36, data bytes 36..55 repeat image[3844..3864).
    last.insert(last.end(), image.begin() + lastOffset - 56 + lastLen, image.begin() + lastOffset);
    EXPECT_EQ(writes.back(), WriteLine(row.app, last));

    // One read-back that finds no loader, one that confirms it.
    const auto reads = WritesOf(0xF3);
    ASSERT_EQ(reads.size(), 2 * row.readBack);
    EXPECT_EQ(reads.front(), WriteLine(row.app, Head(0xF3, 56, 1, row.writeAddress)));
    // The final chunk of the first pass is short: 8 bytes for 74 chunks (4096 − 73·56) or 16 bytes
    // for 147 chunks (8192 − 146·56).
    EXPECT_EQ(reads[row.readBack - 1],
              WriteLine(row.app, Head(0xF3, row.readBack == 74 ? 8 : 16, 1,
                                      row.writeAddress + (row.readBack - 1) * 56)));
    // The simulated LDROM may be longer than the image, so only its leading bytes are compared; a
    // run that succeeds posts no message.
    const std::vector<uint8_t> ldrom = d.Ldrom();
    ASSERT_GE(ldrom.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), ldrom.begin()));
    EXPECT_TRUE(messages.empty());
}

// The name field becomes the test's name. TopD is the only row with the 8 KB area at 0x10000000,
// 147 chunks and a 160 ms pause. Rows that share a resource id share the packet count.
INSTANTIATE_TEST_SUITE_P(
    EveryImage, InstallLdromTest,
    ::testing::Values(
        Row4K("Top1", {0x6C20, 0x1A01}, 136, 70), Row4K("TopE", {0x6C20, 0xE110}, 136, 70),
        Row4K("TopB", {0x6C21, 0xBC90}, 1004, 66), Row4K("TopC", {0x6C21, 0xCC91}, 1003, 70),
        LdromRow{"TopD",
                 {0x6C20, 0xD411},
                 135,
                 0x10000000,
                 EraseTail(0x2000, 0x10000000),
                 139,
                 147,
                 160},
        Row4K("TopF", {0x6C20, 0xF520}, 140, 68), Row4K("Top0", {0x6C20, 0x0630}, 1002, 58),
        Row4K("Top2", {0x6C20, 0x2631}, 1002, 58), Row4K("Top3", {0x6C21, 0x3740}, 1002, 58),
        Row4K("Top4", {0x6C21, 0x4741}, 1002, 58), Row4K("Top5", {0x6C21, 0x5850}, 1002, 58),
        Row4K("Top6", {0x6C21, 0x6851}, 1002, 58), Row4K("Top7", {0x6C21, 0x7960}, 1002, 58),
        Row4K("Top8", {0x6C21, 0x8961}, 1002, 58), Row4K("Top9", {0x6C21, 0x9A70}, 1002, 58),
        Row4K("TopA", {0x6C21, 0xAA71}, 1002, 58)),
    [](const auto& info) { return std::string(info.param.name); });

// Pids just outside the 0xD top nibble (0xCFFF, 0xE000) and both ends of the range must all get
// the 4 KB variant at 0x100000 with the 80 ms pause.
TEST(SelectLdromVariant, GivesThe8KAreaOnlyToTopNibbleD) {
    const LdromVariant big = SelectLdromVariant(0xD000);
    EXPECT_EQ(big.resourceId, 135);
    EXPECT_EQ(big.writeAddress, 0x10000000u);
    EXPECT_EQ(big.erasePauseMs, 160);
    EXPECT_EQ(big.areaBytes, 8192u);
    for (uint16_t pid : {0x0FFF, 0x1000, 0xCFFF, 0xE000, 0xFFFF}) {
        const LdromVariant v = SelectLdromVariant(pid);
        EXPECT_EQ(v.writeAddress, 0x100000u) << pid;
        EXPECT_EQ(v.erasePauseMs, 80) << pid;
        EXPECT_EQ(v.areaBytes, 4096u) << pid;
    }
}

// Writes a packed firmware file that names a target's ids, with a 2000-byte deterministic image,
// into a folder owned by the test.
class PrepareTargetTest : public IspBusTest {
protected:
    // An ASSERT inside a void helper leaves only the helper, so the calling test goes on even if
    // the file was not written.
    void WriteFile(UsbIds target) {
        ASSERT_TRUE(WriteWholeFile(path, PackSuf(target, TestImage(2000))));
    }
    // A folder of its own: tests of this binary run side by side in separate processes.
    CTestDir m_dir;
    // Declared after m_dir, so the folder already exists when its Path is asked for. Reordering
    // the two members would ask an unbuilt folder.
    std::string path = m_dir.Path("prepare_target.suf");
};

// A loader already in LDROM is confirmed by a single 74-chunk read-back pass. Nothing is erased or
// written, the file's ids become the device's, and the boot switch F4 with argument 1 is the final
// report.
TEST_F(PrepareTargetTest, LoaderAlreadyInLdromIsNotRewrittenButTheDeviceStillRestarts) {
    const UsbIds app{0x6C21, 0x3740};
    AddApplication(app, /*ldromHoldsLoader=*/true);
    WriteFile(app);
    dev.PrepareTarget(path);
    EXPECT_EQ(dev.m_usFileVID, app.vid);
    EXPECT_EQ(dev.m_usFilePID, app.pid);
    EXPECT_EQ(dev.m_usDevVID, app.vid);
    EXPECT_EQ(dev.m_usDevPID, app.pid);
    EXPECT_TRUE(WritesOf(0xF1).empty());
    EXPECT_TRUE(WritesOf(0xF2).empty());
    EXPECT_EQ(WritesOf(0xF3).size(), 74u);
    ASSERT_EQ(WritesOf(0xF4).size(), 1u);
    EXPECT_EQ(Writes().back(), WriteLine(app, {0xF4, 1}));
}

// Without a loader, the image of resource 136 goes in first (70 packets for this pid), and the
// boot switch follows.
TEST_F(PrepareTargetTest, ApplicationWithoutLoaderGetsItAndRestartsIntoIt) {
    const UsbIds app{0x6C20, 0x1A01};
    CSimDevice& d = AddApplication(app);
    WriteFile(app);
    dev.PrepareTarget(path);
    EXPECT_EQ(WritesOf(0xF2).size(), 70u);
    ASSERT_EQ(WritesOf(0xF4).size(), 1u);
    EXPECT_EQ(Writes().back(), WriteLine(app, {0xF4, 1}));
    const std::span<const uint8_t> image = FindLdromImage(136);
    const std::vector<uint8_t> ldrom = d.Ldrom();
    EXPECT_TRUE(std::equal(image.begin(), image.end(), ldrom.begin()));
}

TEST_F(PrepareTargetTest, DeviceUnpluggedDuringInstallationGetsNoBootSwitch) {
    const UsbIds app{0x6C20, 0x1A01};
    CSimDevice& d = AddApplication(app);
    WriteFile(app);
    // 74 read-back chunks, the erase, then ten chunks before the device goes.
    d.SetFault({Kind::Unplug, 74 + 1 + 11});
    // The clock is virtual, so the bound measures the total of retry timeouts and pauses, not wall
    // time.
    const int64_t t0 = clock.NowMs();
    dev.PrepareTarget(path);
    EXPECT_LT(clock.NowMs() - t0, 30'000);
    EXPECT_TRUE(WritesOf(0xF4).empty());
    EXPECT_EQ(WritesOf(0xF2).size(), 11u);
    EXPECT_GE(Lines("ABSENT ").size(), 1u);
}

// For the 8 KB variant the unplug lands on the fortieth write: chunk 39 at 0x10000000 + 39·56 =
// 0x10000888.
TEST_F(IspBusTest, InstallationGivesUpOnAnUnpluggedDeviceWithinHalfAMinute) {
    const UsbIds app{0x6C20, 0xD411};
    CSimDevice& d = AddApplication(app);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    d.SetFault({Kind::Unplug, 147 + 1 + 40});
    const int64_t t0 = clock.NowMs();
    EXPECT_EQ(dev.InstallLdrom(), 0);
    EXPECT_LT(clock.NowMs() - t0, 30'000);
    // The chunk that met the unplug is the last one tried; nothing after it goes out.
    const auto writes = WritesOf(0xF2);
    ASSERT_EQ(writes.size(), 40u);
    const std::size_t head = 12 + 2 * 9;  // "W vvvv:pppp ", report id and the 8-byte head
    // Only the head is compared, so the check does not depend on the image bytes that follow it.
    EXPECT_EQ(writes.back().substr(0, head),
              WriteLine(app, Head(0xF2, 56, 1, 0x10000000 + 39 * 56)).substr(0, head));
    EXPECT_GE(Lines("ABSENT ").size(), 1u);
    EXPECT_EQ(WritesOf(0xF3).size(), 147u);  // no read-back after an abandoned pass
}

// Takes every write but never answers: each read waits out its bound on the clock.
class CSilentDevice : public IHidBackend {
public:
    // Wraps another backend. Enumeration, opening, writing, cancelling and closing pass through,
    // so the device receives every packet and handles are still closed on the bus.
    explicit CSilentDevice(IHidBackend& inner) : m_inner(inner) {}
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override {
        return m_inner.Enumerate(only);
    }
    HidHandle Open(const std::string& path, HidAccess access) override {
        return m_inner.Open(path, access);
    }
    HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) override {
        return m_inner.Write(h, report, timeoutMs);
    }
    // Never asks the inner backend. Sleeping the whole timeout on the process clock makes each
    // unanswered exchange cost its full bound in virtual time.
    HidResult Read(HidHandle, std::span<uint8_t>, int timeoutMs) override {
        Clock().SleepMs(timeoutMs);
        return {HidStatus::Timeout, 0, 0};
    }
    void Cancel(HidHandle h) override { m_inner.Cancel(h); }
    void Close(HidHandle h) override { m_inner.Close(h); }

private:
    IHidBackend& m_inner;
};

TEST_F(IspBusTest, InstallationGivesUpOnADeviceThatNeverAnswersWithinTwentySeconds) {
    struct Row {
        UsbIds app;
        int64_t erasePauseMs;
    };
    // Both rows share one bus, so the second iteration adds its device beside the first. The trace
    // is cleared so that each set of counts covers one installation.
    for (const Row& row : {Row{{0x6C20, 0x1A01}, 80}, Row{{0x6C20, 0xD411}, 160}}) {
        SCOPED_TRACE(row.app.pid);
        AddApplication(row.app);
        CSilentDevice silent(bus);
        // The silent wrapper is active only for InstallLdrom. The bus is restored straight after,
        // before the local wrapper goes out of scope.
        SetHidBackend(&silent);
        trace.clear();
        dev.m_usDevVID = row.app.vid;
        dev.m_usDevPID = row.app.pid;
        const int64_t t0 = clock.NowMs();
        EXPECT_EQ(dev.InstallLdrom(), 0);
        SetHidBackend(&bus);
        // One read-back chunk, the erase, then chunk 0 six times with five pauses.
        EXPECT_EQ(WritesOf(0xF3).size(), 1u);
        EXPECT_EQ(WritesOf(0xF1).size(), 1u);
        EXPECT_EQ(WritesOf(0xF2).size(), 6u);
        // For 1A01 this is 2000 + 2000 + 80 + 12000 + 2500 = 18580 ms, and for D411 it is 18660
        // ms, both under twenty seconds. Each exchange waits 2000 ms, and retries are 500 ms
        // apart.
        EXPECT_EQ(clock.NowMs() - t0, 2000 + 2000 + row.erasePauseMs + 6 * 2000 + 5 * 500);
    }
}

TEST_F(IspBusTest, ReadBackStopsAtALostChunkOfTheImageAndIgnoresLossesPastIt) {
    const UsbIds app{0x6C20, 0x1A01};
    CSimDevice& d = AddApplication(app, /*ldromHoldsLoader=*/true);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    ASSERT_EQ(dev.InstallLdrom(), 1);
    // Index of the chunk holding the image's final byte; for example, a 3900-byte image gives 3899
    // / 56 = 69.
    const uint32_t lastImageChunk = (g_nLdromSize - 1) / 56;
    ASSERT_LT(lastImageChunk, 73u) << "the 4 KB area must have a chunk past this image";
    struct Row {
        uint32_t lostChunk;
        int result;
        std::size_t reads;
    };
    const Row rows[] = {
        {73, 1, 74},                              // wholly past the image
        {lastImageChunk + 1, 1, 74},              // first chunk past the image
        {lastImageChunk, 0, lastImageChunk + 1},  // holds the image's last bytes
        {0, 0, 1},                                // the very first chunk
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lostChunk);
        trace.clear();
        // With after set to lostChunk, the (lostChunk+1)th next exchange goes unanswered, which is
        // the read of that chunk.
        FaultAt(d, Kind::NoReply, static_cast<int>(row.lostChunk));
        // A loss past the image lets the pass run to all 74 chunks and still succeed. A loss
        // within the image fails the check and stops reading at that chunk.
        EXPECT_EQ(dev.CheckLdrom(), row.result);
        EXPECT_EQ(WritesOf(0xF3).size(), row.reads);
        // Clears the fault so a pending count cannot carry into the next row.
        d.SetFault({});
    }
}

TEST_F(IspBusTest, ChunkRefusedOnceIsSentAgainAndTheInstallationCompletes) {
    const UsbIds app{0x6C20, 0x0630};
    CSimDevice& d = AddApplication(app);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    // Exchange 80 is the fifth write (chunk 4). It is sent again unchanged, so this pid's 58
    // packets become 59.
    d.SetFault({Kind::NoReply, 74 + 1 + 5});
    EXPECT_EQ(dev.InstallLdrom(), 1);
    const auto writes = WritesOf(0xF2);
    ASSERT_EQ(writes.size(), 59u);
    EXPECT_EQ(writes[4], writes[5]);  // same address and data again
}

TEST_F(IspBusTest, MissingLoaderImageInstallsNothing) {
    const UsbIds app{0x6C20, 0x1A01};
    AddApplication(app);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    // An empty lookup result ends the installation before any exchange, even the read-back.
    dev.m_pfnFindLdrom = [](int) { return std::span<const uint8_t>(); };
    EXPECT_EQ(dev.InstallLdrom(), 0);
    EXPECT_TRUE(trace.empty());
}

TEST_F(IspBusTest, StaleReadBackCannotPassForTheLoader) {
    const UsbIds app{0x6C20, 0x1A01};
    CSimDevice& d = AddApplication(app, /*ldromHoldsLoader=*/true);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    ASSERT_EQ(dev.InstallLdrom(), 1);  // the read-back now holds the image
    // Once the device is gone, the earlier pass's read-back data must not count as proof of the
    // loader.
    bus.Unplug(d);
    EXPECT_EQ(dev.CheckLdrom(), 0);
}

TEST_F(IspBusTest, ReadBackComparesOnlyTheImagesOwnLength) {
    const UsbIds app{0x6C20, 0x1A01};
    CSimDevice& d = AddApplication(app, /*ldromHoldsLoader=*/true);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    ASSERT_EQ(dev.InstallLdrom(), 1);
    // With the image taken as its first 3000 bytes, a difference after them is not seen;
    // one inside them is.
    const std::vector<uint8_t> ldrom = d.Ldrom();
    std::vector<uint8_t> after(ldrom.begin(), ldrom.begin() + 3896);
    after[3000] ^= 0xFF;
    std::vector<uint8_t> inside(ldrom.begin(), ldrom.begin() + 3896);
    inside[2999] ^= 0xFF;
    // The globals point at local buffers here; TearDown restores them before the buffers are
    // destroyed. Byte 3000 is the first outside a 3000-byte image, so flipping it still gives 1.
    // Byte 2999 is the last inside, so flipping it gives 0.
    g_nLdromSize = 3000;
    g_pLdromImage = after.data();
    EXPECT_EQ(dev.CheckLdrom(), 1);
    g_pLdromImage = inside.data();
    EXPECT_EQ(dev.CheckLdrom(), 0);
}

// --- Identity tests of a device already in its loader ---
// Where each loader keeps its word is the identity probe's own test; here what PrepareTarget
// does with the answer: the ids are adopted only from a word that names the file, and a
// loader that is present is never given an installation or a boot switch.

constexpr UsbIds kFileIds{0x6C21, 0x4741};
constexpr UsbIds kOtherIds{0x6C22, 0x0707};
// Preset into the device ids so a test can tell whether PrepareTarget overwrote them.
constexpr UsbIds kSentinel{0xABCD, 0x1234};

struct IdentityRow {
    const char* name;
    int family;
    // writes is the total number of reports the identity probe sends for that loader.
    std::vector<std::pair<uint32_t, UsbIds>> words;  // identity words placed in flash
    bool identified;
    std::size_t writes;
};

class PrepareIdentityTest : public PrepareTargetTest,
                            public ::testing::WithParamInterface<IdentityRow> {};

TEST_P(PrepareIdentityTest, AdoptsTheIdsOnlyWhenTheLoadersWordNamesTheFile) {
    const IdentityRow& row = GetParam();
    // The loader enumerates under kOtherIds, so only an identity word naming kFileIds can make the
    // file's ids the device's.
    CSimDevice& d = AddLoader(row.family, kOtherIds);
    for (const auto& [address, ids] : row.words)
        d.SetIdentityWord(address, ids);
    WriteFile(kFileIds);
    dev.m_usDevVID = kSentinel.vid;
    dev.m_usDevPID = kSentinel.pid;
    dev.PrepareTarget(path);
    const UsbIds expected = row.identified ? kFileIds : kSentinel;
    EXPECT_EQ(dev.m_usDevVID, expected.vid);
    EXPECT_EQ(dev.m_usDevPID, expected.pid);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), row.writes);
    EXPECT_TRUE(WritesOf(0xF4).empty());
    // Only the family-3 row where no place names the file reaches 75 writes. Its extra write asks
    // for the word at 0x7FFC alone, 4 bytes in mode 3.
    if (row.family == 3 && row.writes == 75) {
        // The third place is asked for on its own.
        EXPECT_EQ(writes.back(), WriteLine(LOADER_IDENTITY_A, Head(0xF3, 4, 3, 0x7FFC)));
    }
}

// Puts the file's pid where the vid belongs, so a match has to respect the word's order.
constexpr UsbIds kSwapped{kFileIds.pid, kFileIds.vid};

// Family 3 with its word at 0x1F000 is settled in 74 writes. Family 7 takes one read, and families
// 5 and 6 take ten. A mismatched or swapped word changes nothing but the outcome.
INSTANTIATE_TEST_SUITE_P(
    Loaders, PrepareIdentityTest,
    ::testing::Values(IdentityRow{"AAtBlockStart", 3, {{0x1F000, kFileIds}}, true, 74},
                      IdentityRow{"ANowhere",
                                  3,
                                  {{0x1F000, kOtherIds}, {0x1F7FC, kOtherIds}, {0x7FFC, kOtherIds}},
                                  false,
                                  75},
                      IdentityRow{"B", 7, {{0x7FFFC, kFileIds}}, true, 1},
                      IdentityRow{"BSwapped", 7, {{0x7FFFC, kSwapped}}, false, 1},
                      IdentityRow{"C", 5, {{0x1001DFFC, kFileIds}}, true, 10},
                      IdentityRow{"CSwapped", 5, {{0x1001DFFC, kSwapped}}, false, 10},
                      IdentityRow{"D", 6, {{0x1EBFC, kFileIds}}, true, 10},
                      IdentityRow{"DOther", 6, {{0x1EBFC, kOtherIds}}, false, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrepareTargetTest, FailingBlockReadOfLoaderALeavesTheIdsAndStops) {
    CSimDevice& d = AddLoader(3, kOtherIds);
    d.SetIdentityWord(0x1F000, kFileIds);
    WriteFile(kFileIds);
    dev.m_usDevVID = kSentinel.vid;
    dev.m_usDevPID = kSentinel.pid;
    // With after set to 3, the fourth exchange of loader A's read goes unanswered. The probe stops
    // there after four writes and leaves the ids at the sentinel.
    FaultAt(d, Kind::NoReply, 3);
    dev.PrepareTarget(path);
    EXPECT_EQ(dev.m_usDevVID, kSentinel.vid);
    EXPECT_EQ(dev.m_usDevPID, kSentinel.pid);
    EXPECT_EQ(Writes().size(), 4u);
}

// With loader B and an application both attached, only the loader's word is read. It names other
// ids, so nothing is adopted, and the application sees no exchange at all.
TEST_F(PrepareTargetTest, LoaderBBesideTheApplicationIsTheOnlyOneExamined) {
    CSimDevice& loader = AddLoader(7, kOtherIds);
    loader.SetIdentityWord(0x7FFFC, kOtherIds);
    CSimDevice& app = AddApplication(kFileIds);
    WriteFile(kFileIds);
    dev.m_usDevVID = kSentinel.vid;
    dev.m_usDevPID = kSentinel.pid;
    dev.PrepareTarget(path);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], WriteLine(LOADER_IDENTITY_B, Head(0xF3, 4, 3, 0x7FFFC)));
    EXPECT_EQ(dev.m_usDevVID, kSentinel.vid);
    EXPECT_EQ(app.ExchangeCount(), 0);
}

// With no device attached, the file's ids become the device ids and no report is written.
TEST_F(PrepareTargetTest, NothingAttachedOnlySetsTheDeviceIds) {
    WriteFile(kFileIds);
    dev.PrepareTarget(path);
    EXPECT_EQ(dev.m_usDevVID, kFileIds.vid);
    EXPECT_EQ(dev.m_usDevPID, kFileIds.pid);
    EXPECT_TRUE(Writes().empty());
}

TEST_F(PrepareTargetTest, UnreadableFileChangesNothing) {
    AddApplication(kFileIds);
    dev.m_usDevVID = kSentinel.vid;
    dev.m_usDevPID = kSentinel.pid;
    // A missing path leaves the device ids at the sentinel and the file ids at 0, and the bus is
    // never touched.
    dev.PrepareTarget(::testing::TempDir() + "no_such_file.suf");
    EXPECT_EQ(dev.m_usDevVID, kSentinel.vid);
    EXPECT_EQ(dev.m_usFileVID, 0);
    EXPECT_TRUE(trace.empty());
}

TEST_F(IspBusTest, SwitchToLdromSendsTheBootSwitchToTheApplication) {
    const UsbIds app{0x6C20, 0x1A01};
    AddApplication(app, true);
    dev.m_usDevVID = app.vid;
    dev.m_usDevPID = app.pid;
    // SwitchToLdrom returns 0 when the switch has gone out, whereas InstallLdrom and CheckLdrom
    // signal success with a nonzero value. The boot switch is its only report.
    EXPECT_EQ(dev.SwitchToLdrom(), 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{WriteLine(app, {0xF4, 1})});
}

}  // namespace
}  // namespace isp_test
