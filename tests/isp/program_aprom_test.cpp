// APROM programming through each family's loader: the packets on the wire, progress, the
// erase pause, failures and the empty image.
#include <gtest/gtest.h>

#include "firmware/suf_file.h"
#include "isp_test_support.h"

namespace isp_test {
namespace {

using Kind = SimFault::Kind;

// One parameter row per family. It holds the family number passed to AddLoader and ProgramAprom,
// the loader identity whose id text must appear in every written line, the address the image is
// written to, and the packet count and last-chunk size that length implies at 56 bytes a chunk.
struct FamilyRow {
    const char* name;
    int family;
    UsbIds loader;
    uint32_t base;
    uint32_t length;  // the largest image the family's APROM takes
    std::size_t packets;
    uint8_t lastLength;
};

// 0x1F000 is 126976 bytes: 2267 full 56-byte chunks cover 126952, leaving 24 for a 2268th packet.
// Family 5 differs from the others only in its base address.
const FamilyRow kFamilies[] = {
    {"Family3", 3, LOADER_IDENTITY_A, 0, 0x1F000, 2268, 24},
    {"Family7", 7, LOADER_IDENTITY_B, 0, 0x1F000, 2268, 24},
    {"Family6", 6, LOADER_IDENTITY_D, 0, 0x1F000, 2268, 24},
    {"Family5", 5, LOADER_IDENTITY_C, 0x10000000, 0x1F000, 2268, 24},
};

class ProgramFamilyTest : public IspBusTest, public ::testing::WithParamInterface<FamilyRow> {};

TEST_P(ProgramFamilyTest, WritesAFullImageInVerifiedChunksWithOneProgressStepPerPercent) {
    const FamilyRow& row = GetParam();
    CSimDevice& d = AddLoader(row.family);
    const uint32_t L = row.length;
    const std::vector<uint8_t> image = TestImage(L);
    // A copy goes into the global buffer so that the local image stays available for the
    // comparisons below.
    g_DecAPROMBuff.Assign(std::vector<uint8_t>(image));

    ASSERT_EQ(dev.ProgramAprom(row.family), 1);
    EXPECT_TRUE(messages.empty());

    const auto writes = Writes();
    // One 0xF1 line that announces the whole length comes first, then one 0xF2 line per chunk and
    // no other writes.
    ASSERT_EQ(writes.size(), 1u + row.packets);
    EXPECT_EQ(writes[0], WriteLine(row.loader, Head(0xF1, 2, 0, L, Le32(row.base))));
    // The first data packet is a full 56-byte chunk at the base address.
    std::vector<uint8_t> first = Head(0xF2, 56, 2, row.base);
    first.insert(first.end(), image.begin(), image.begin() + 56);
    EXPECT_EQ(writes[1], WriteLine(row.loader, first));
    // The last chunk is short; behind it the packet still holds the previous chunk's tail.
    const uint32_t lastAt = L - row.lastLength;
    std::vector<uint8_t> last = Head(0xF2, row.lastLength, 2, row.base + lastAt);
    last.insert(last.end(), image.begin() + lastAt, image.end());
    // For the largest image, lastAt is 126952, so the padding is image[126920..126952): the last
    // 32 bytes of the previous chunk, which fill the packet to 56.
    last.insert(last.end(), image.begin() + lastAt - 56 + row.lastLength, image.begin() + lastAt);
    EXPECT_EQ(writes.back(), WriteLine(row.loader, last));
    // Every line carries the loader's id text as the 9 characters from offset 2.
    for (const auto& w : writes)
        ASSERT_EQ(w.compare(2, 9, IdsText(row.loader)), 0) << w;

    // Even with 2268 packets, progress reports each percent from 1 to 100 exactly once, with no
    // repeats or gaps.
    std::vector<int> expected;
    for (int p = 1; p <= 100; ++p)
        expected.push_back(p);
    EXPECT_EQ(progress.positions, expected);
    EXPECT_EQ(dev.m_nLastPercent, 100u);
    // Reads back what the simulated device stored, so a wrong address or length shows up here as
    // well as in the packets.
    EXPECT_EQ(d.Aprom(L), image);
}

INSTANTIATE_TEST_SUITE_P(EachFamily, ProgramFamilyTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// With 57 bytes the first packet carries 56 and the second carries 1 byte plus the stale tail
// image[1..56). Progress after the first packet is 56*100/57 = 98.2, which rounds down to 98.
TEST_F(IspBusTest, ImageOf57BytesGoesOutAs56And1) {
    CSimDevice& d = AddLoader(5);
    const std::vector<uint8_t> image = TestImage(57);
    g_DecAPROMBuff.Assign(std::vector<uint8_t>(image));
    ASSERT_EQ(dev.ProgramAprom(5), 1);
    const auto writes = WritesOf(0xF2);
    ASSERT_EQ(writes.size(), 2u);
    std::vector<uint8_t> second = Head(0xF2, 1, 2, 0x10000000 + 56, {image[56]});
    second.insert(second.end(), image.begin() + 1, image.begin() + 56);
    EXPECT_EQ(writes[1], WriteLine(LOADER_IDENTITY_C, second));
    EXPECT_EQ(progress.positions, (std::vector<int>{98, 100}));
    EXPECT_EQ(d.Aprom(57), image);
}

// An image of exactly one chunk gives a single 0xF2 packet, and progress jumps straight to 100
// with no smaller step.
TEST_F(IspBusTest, ImageOf56BytesIsOnePacketAndOneProgressStep) {
    AddLoader(3);
    g_DecAPROMBuff.Assign(TestImage(56));
    ASSERT_EQ(dev.ProgramAprom(3), 1);
    EXPECT_EQ(WritesOf(0xF2).size(), 1u);
    EXPECT_EQ(progress.positions, std::vector<int>{100});
}

// One fault kind injected on the device and the messages expected from it, in order.
struct WriteFailureRow {
    const char* name;
    Kind fault;
    std::vector<std::string> messages;
};

class ProgramWriteFailureTest : public IspBusTest,
                                public ::testing::WithParamInterface<WriteFailureRow> {};

// With 1000 bytes the packets start at 0, 56 and 112, so the third one fails at offset 112.
// Progress gets 56/1000 = 5 and 112/1000 = 11, rounded down, before the failure.
TEST_P(ProgramWriteFailureTest, ThirdPacketFailingEndsProgrammingWithItsOffset) {
    const WriteFailureRow& row = GetParam();
    CSimDevice& d = AddLoader(3);
    g_DecAPROMBuff.Assign(TestImage(1000));
    FaultAt(d, row.fault, 3);  // the erase, two writes, then the failing one
    EXPECT_EQ(dev.ProgramAprom(3), 0);
    EXPECT_EQ(messages, row.messages);
    EXPECT_EQ(WritesOf(0xF2).size(), 3u);  // nothing is resent
    EXPECT_EQ(progress.positions, (std::vector<int>{5, 11}));
    EXPECT_EQ(dev.m_nLastPercent, 11u);
}

// Both verify failures (a wrong data echo and status 0) produce the same two messages. A missing
// reply adds the timeout error first. A write that never completes shows only the update error.
INSTANTIATE_TEST_SUITE_P(
    Faults, ProgramWriteFailureTest,
    ::testing::Values(
        WriteFailureRow{
            "DataEcho", Kind::BadDataEcho, {"Write Verifyed Failed!", "Error Update(112/1000)!"}},
        WriteFailureRow{
            "Status0", Kind::Status0, {"Write Verifyed Failed!", "Error Update(112/1000)!"}},
        WriteFailureRow{
            "NoReply",
            Kind::NoReply,
            {"ERROR: Read fail(" + std::to_string(ETIMEDOUT) + ")!", "Error Update(112/1000)!"}},
        WriteFailureRow{
            "WriteNeverCompletes", Kind::WriteNeverCompletes, {"Error Update(112/1000)!"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A loader for family 7 is present, but family 3 is asked for, so nothing is written and the error
// names offset 0 of 100.
TEST_F(IspBusTest, AbsentLoaderShowsOnlyTheUpdateError) {
    AddLoader(7);
    g_DecAPROMBuff.Assign(TestImage(100));
    EXPECT_EQ(dev.ProgramAprom(3), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Error Update(0/100)!"});
    EXPECT_TRUE(Writes().empty());
}

struct PauseRow {
    uint32_t length;
    int64_t pauseMs;
};

class ErasePauseTest : public IspBusTest, public ::testing::WithParamInterface<PauseRow> {};

// The erase pause is 40 ms times (length / 2048 + 1). 2047 gives 1 page and 40 ms. 2048 gives 2
// pages and 80 ms. 0x1F000 is 62 pages plus 1, giving 2520 ms.
TEST_P(ErasePauseTest, GrowsBy40MsPerStarted2KPage) {
    AddLoader(3);
    CPauseRecorder recorder(clock);
    // The recorder stands in front of the fixture's clock and records each pause.
    SetClock(&recorder);
    g_DecAPROMBuff.Assign(TestImage(GetParam().length));
    const int64_t t0 = clock.NowMs();
    const int ok = dev.ProgramAprom(3);
    const int64_t spent = clock.NowMs() - t0;
    // The clock is restored before any assertion, so a failing ASSERT cannot leave the recorder
    // installed for later code.
    SetClock(&clock);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(recorder.pauses, std::vector<int64_t>{GetParam().pauseMs});
    EXPECT_EQ(spent, GetParam().pauseMs);  // zero latency: the pause is all the time spent
}

INSTANTIATE_TEST_SUITE_P(Lengths, ErasePauseTest,
                         ::testing::Values(PauseRow{2047, 40}, PauseRow{2048, 80},
                                           PauseRow{0x1F000, 2520}, PauseRow{0x1E000, 2440}));

// An empty buffer is refused before any bus traffic, progress step or pause. The stale percent 42
// is reset to 0.
TEST_F(IspBusTest, EmptyImageIsRefusedBeforeAnythingIsSent) {
    AddLoader(3);
    g_DecAPROMBuff.Release();
    dev.m_nLastPercent = 42;
    const int64_t t0 = clock.NowMs();
    EXPECT_EQ(dev.ProgramAprom(3), 0);
    EXPECT_EQ(messages, std::vector<std::string>{"Error Update(0/0)!"});
    EXPECT_TRUE(trace.empty());
    EXPECT_TRUE(progress.positions.empty());
    EXPECT_EQ(clock.NowMs(), t0);
    EXPECT_EQ(dev.m_nLastPercent, 0u);
}

// DecFirmware compares the ids in the file's header with the device's VID and PID in that order.
// On a mismatch, the decoded buffer stays empty.
TEST_F(IspBusTest, DecFirmwareChecksTheFileAgainstTheDeviceIds) {
    const std::vector<uint8_t> image = TestImage(3000);
    g_APROMBuff.Assign(PackSuf({0x6C21, 0x3740}, image));
    dev.m_usDevVID = 0x3740;  // the ids the other way round
    dev.m_usDevPID = 0x6C21;
    g_DecAPROMBuff.Release();
    EXPECT_EQ(dev.DecFirmware(1), 0);
    EXPECT_TRUE(g_DecAPROMBuff.empty());
    dev.m_usDevVID = 0x6C21;
    dev.m_usDevPID = 0x3740;
    ASSERT_EQ(dev.DecFirmware(1), 1);
    EXPECT_EQ(std::vector<uint8_t>(g_DecAPROMBuff.bytes().begin(), g_DecAPROMBuff.bytes().end()),
              image);
    // Both buffers are globals, so they are released here to keep later tests from seeing this
    // image.
    g_APROMBuff.Release();
    g_DecAPROMBuff.Release();
}

}  // namespace
}  // namespace isp_test
