// The five exchanges against simulated devices: results, messages and time per failure,
// the bytes on the wire, and the block read in chunks.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "isp_test_support.h"

namespace isp_test {
namespace {

// Both the simulated application and the device object's ids use these ids, so the Send and
// Version exchanges, which are addressed by the object's ids, find the application.
// FixedReplyBackend also reports its single interface under them.
constexpr UsbIds kApp{0x6C20, 0x1A01};
using Kind = SimFault::Kind;

enum class Op { Read, CommandWrite, CommandErase, Send, Version };

// One situation: whether a device is on the bus, which fault it shows, the result the exchange
// must return, and the single message it must print. The generator at the end of the instantiation
// turns name into the test's name.
struct FailureRow {
    const char* name;
    Op op;
    bool deviceAttached;
    Kind fault;
    int expectedResult;
    const char* expectedMessage;  // nullptr: no message
};

// The message a command prints when its reply read times out, with the timeout errno number in
// parentheses. It is built once, so rows can hold its c_str() for the whole run.
const std::string kReadFail = "ERROR: Read fail(" + std::to_string(ETIMEDOUT) + ")!";

// Gives each row the bus fixture's device object, message list and helpers.
class ExchangeFailureTest : public IspBusTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ExchangeFailureTest, GivesTheResultAndMessageOfItsSituation) {
    const FailureRow& row = GetParam();
    // Decides which device is attached. Loader-side exchanges get a family-3 loader, which is
    // loader A, so IspTarget::A finds it; the others get an application with kApp ids.
    const bool toLoader =
        row.op == Op::Read || row.op == Op::CommandWrite || row.op == Op::CommandErase;
    // With deviceAttached false the bus is empty, so the Absent rows check that the exchange fails
    // and prints nothing.
    if (row.deviceAttached) {
        CSimDevice& d = toLoader ? AddLoader(3) : AddApplication(kApp);
        if (row.fault != Kind::None)
            FaultAt(d, row.fault);
    }
    // Set for every row, but only Send and Version look at these ids. The loader exchanges are
    // addressed by target instead.
    dev.m_usDevVID = kApp.vid;
    dev.m_usDevPID = kApp.pid;

    // Starts at -1 so that a row whose op reached no case fails against any expected 0 or 1.
    int result = -1;
    std::array<uint8_t, 4> dest{0xAA, 0xAA, 0xAA, 0xAA};
    uint8_t version[3] = {0x11, 0x22, 0x33};
    switch (row.op) {
        case Op::Read:
            // Four bytes from 0x1F000 through loader A. In the ReadWrongEcho row the reply's echo
            // is wrong, and the read returns 0.
            result = dev.IspRead(IspTarget::A, MakeReadPacket(ISP_MODE_LOADER_READ, 4, 0x1F000),
                                 dest.data());
            break;
        case Op::CommandWrite: {
            ISP_PACKET p;
            p.SetCommand(ISP_CMD_WRITE);
            p.SetMode(ISP_MODE_LOADER_WRITE);
            // 56 bytes fill the packet's whole data area (see the DataViews test). The reply's
            // echo of these bytes is what the BadDataEcho and ShortReply rows spoil.
            const std::vector<uint8_t> data = TestImage(56);
            p.SetData(data);
            result = dev.IspCommand(IspTarget::A, p);
            break;
        }
        case Op::CommandErase:
            // An erase of 4096 bytes of APROM starting at 0.
            result = dev.IspCommand(IspTarget::A, MakeErasePacket(ISP_AREA_APROM, 4096, 0));
            break;
        case Op::Send:
            result = dev.IspSend(MakeSwitchBootPacket());
            break;
        case Op::Version:
            result = dev.IspGetVersion(MakeVersionPacket(), version);
            break;
    }

    EXPECT_EQ(result, row.expectedResult);
    if (row.expectedMessage) {
        // Compared as a vector, so a second message fails the row as surely as a wrong one.
        EXPECT_EQ(messages, std::vector<std::string>{row.expectedMessage});
    } else {
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list holds a message.
        EXPECT_TRUE(messages.empty()) << messages.front();
    }
    // The check is made for every failed row. Only Read writes into dest and only Version writes
    // into version, so for the other ops the markers stay as they are anyway.
    if (result == 0) {
        // A failed exchange leaves its destination as it was.
        EXPECT_EQ(dest, (std::array<uint8_t, 4>{0xAA, 0xAA, 0xAA, 0xAA}));
        EXPECT_EQ(version[0], 0x11);
        EXPECT_EQ(version[1], 0x22);
        EXPECT_EQ(version[2], 0x33);
    }
}

// The table shows which checks each exchange makes. Read and Version reject a wrong command echo,
// while CommandWrite and Send pass it. Only IspCommand prints the read-fail message when no reply
// comes. A zero status fails a write loudly but fails an erase silently, and Send ignores the
// status.
INSTANTIATE_TEST_SUITE_P(
    FailureTable, ExchangeFailureTest,
    ::testing::Values(
        FailureRow{"ReadAnswered", Op::Read, true, Kind::None, 1, nullptr},
        FailureRow{"ReadAbsent", Op::Read, false, Kind::None, 0, nullptr},
        FailureRow{"ReadWriteNeverCompletes", Op::Read, true, Kind::WriteNeverCompletes, 0,
                   nullptr},
        FailureRow{"ReadNoReply", Op::Read, true, Kind::NoReply, 0, nullptr},
        FailureRow{"ReadWrongEcho", Op::Read, true, Kind::BadEcho, 0, nullptr},
        FailureRow{"WriteAnswered", Op::CommandWrite, true, Kind::None, 1, nullptr},
        FailureRow{"WriteAbsent", Op::CommandWrite, false, Kind::None, 0, nullptr},
        FailureRow{"WriteWriteNeverCompletes", Op::CommandWrite, true, Kind::WriteNeverCompletes, 0,
                   nullptr},
        FailureRow{"WriteNoReply", Op::CommandWrite, true, Kind::NoReply, 0, kReadFail.c_str()},
        FailureRow{"WriteWrongEchoIsNotExamined", Op::CommandWrite, true, Kind::BadEcho, 1,
                   nullptr},
        FailureRow{"WriteOneDataByteDiffers", Op::CommandWrite, true, Kind::BadDataEcho, 0,
                   "Write Verifyed Failed!"},
        FailureRow{"WriteStatusZero", Op::CommandWrite, true, Kind::Status0, 0,
                   "Write Verifyed Failed!"},
        FailureRow{"WriteShortReplyHasNoDataEcho", Op::CommandWrite, true, Kind::ShortReply, 0,
                   "Write Verifyed Failed!"},
        FailureRow{"EraseStatusZeroIsSilent", Op::CommandErase, true, Kind::Status0, 0, nullptr},
        FailureRow{"EraseAbsent", Op::CommandErase, false, Kind::None, 0, nullptr},
        FailureRow{"EraseNoReply", Op::CommandErase, true, Kind::NoReply, 0, kReadFail.c_str()},
        FailureRow{"SendAnswered", Op::Send, true, Kind::None, 1, nullptr},
        FailureRow{"SendAbsent", Op::Send, false, Kind::None, 0, nullptr},
        FailureRow{"SendWriteNeverCompletes", Op::Send, true, Kind::WriteNeverCompletes, 0,
                   nullptr},
        FailureRow{"SendNoReply", Op::Send, true, Kind::NoReply, 0, nullptr},
        FailureRow{"SendWrongEchoIsNotExamined", Op::Send, true, Kind::BadEcho, 1, nullptr},
        FailureRow{"SendStatusZeroIsNotExamined", Op::Send, true, Kind::Status0, 1, nullptr},
        FailureRow{"VersionAnswered", Op::Version, true, Kind::None, 1, nullptr},
        FailureRow{"VersionAbsent", Op::Version, false, Kind::None, 0, nullptr},
        FailureRow{"VersionWriteNeverCompletes", Op::Version, true, Kind::WriteNeverCompletes, 0,
                   nullptr},
        FailureRow{"VersionNoReply", Op::Version, true, Kind::NoReply, 0, nullptr},
        FailureRow{"VersionWrongEcho", Op::Version, true, Kind::BadEcho, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// NoReply makes the loader stay silent. The spent time, measured on the fixture's clock, must lie
// between the 2000 ms read bound and 100 ms past it. The last read line in the trace names loader
// A's ids with TIMEOUT.
TEST_F(IspBusTest, UnansweredCommandFailsAfterTheReadBoundWithTheReadFailMessage) {
    CSimDevice& d = AddLoader(3);
    FaultAt(d, Kind::NoReply);
    const int64_t t0 = clock.NowMs();
    EXPECT_EQ(dev.IspCommand(IspTarget::A, MakeErasePacket(ISP_AREA_APROM, 4096, 0)), 0);
    const int64_t spent = clock.NowMs() - t0;
    EXPECT_GE(spent, 2000);
    EXPECT_LT(spent, 2100);
    EXPECT_EQ(messages, std::vector<std::string>{kReadFail});
    EXPECT_EQ(Lines("R ").back(), "R " + IdsText(LOADER_IDENTITY_A) + " TIMEOUT");
}

// A write that never completes also ends after about 2000 ms. Unlike NoReply it sends exactly one
// report, starts no read, so no "R " line appears, and prints no read-fail message.
TEST_F(IspBusTest, WriteThatNeverCompletesMakesNoReadAtAll) {
    CSimDevice& d = AddLoader(3);
    FaultAt(d, Kind::WriteNeverCompletes);
    const int64_t t0 = clock.NowMs();
    EXPECT_EQ(dev.IspCommand(IspTarget::A, MakeSwitchBootPacket()), 0);
    const int64_t spent = clock.NowMs() - t0;
    EXPECT_GE(spent, 2000);
    EXPECT_LT(spent, 2100);
    EXPECT_EQ(Writes().size(), 1u);
    EXPECT_TRUE(Lines("R ").empty());
    EXPECT_TRUE(messages.empty());
}

// Only the application is on the bus. A command for loader B fails before any report is sent, and
// the trace holds nothing but the ABSENT line for B's identity.
TEST_F(IspBusTest, AbsentTargetIsNeverWrittenTo) {
    AddApplication(kApp);
    EXPECT_EQ(dev.IspCommand(IspTarget::B, MakeSwitchBootPacket()), 0);
    EXPECT_EQ(trace, std::vector<std::string>{"ABSENT " + IdsText(LOADER_IDENTITY_B)});
}

TEST_F(IspBusTest, ShortReplyDeliversZerosBeyondTheBytesReceived) {
    CSimDevice& d = AddLoader(3);
    d.SetIdentityWord(0x1F000, {0x1234, 0x5678});
    const ISP_PACKET read = MakeReadPacket(ISP_MODE_LOADER_READ, 4, 0x1F000);
    std::array<uint8_t, 4> first{};
    ASSERT_EQ(dev.IspRead(IspTarget::A, read, first.data()), 1);
    ASSERT_EQ(first, (std::array<uint8_t, 4>{0x78, 0x56, 0x34, 0x12}));

    // The same read again, answered with only command and status: neither the earlier
    // reply nor the request's own bytes may pass for data.
    FaultAt(d, Kind::ShortReply);
    std::array<uint8_t, 4> second{0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(dev.IspRead(IspTarget::A, read, second.data()), 1);
    // The read still returns 1, yet every byte is 0. Neither the earlier 78 56 34 12 nor the 0xAA
    // markers survive.
    EXPECT_EQ(second, (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// The first, full reply fills version[1] with 2. That proves the non-zero bytes reach the buffer
// before the short reply is tried.
TEST_F(IspBusTest, ShortVersionReplyGivesZerosForTheMissingBytes) {
    SimDeviceConfig cfg;
    cfg.vid = kApp.vid;
    cfg.pid = kApp.pid;
    cfg.version = {1, 2, 3};
    CSimDevice& d = bus.AddDevice(cfg);
    dev.m_usDevVID = kApp.vid;
    dev.m_usDevPID = kApp.pid;
    uint8_t version[3] = {};
    ASSERT_EQ(dev.IspGetVersion(MakeVersionPacket(), version), 1);
    ASSERT_EQ(version[1], 2);
    // The reply of 3 bytes brings the first version byte only: neither the full reply
    // before it nor the request written may fill the rest.
    FaultAt(d, Kind::ShortReply);
    std::fill_n(version, 3, 0xAA);
    ASSERT_EQ(dev.IspGetVersion(MakeVersionPacket(), version), 1);
    EXPECT_EQ(version[0], 1);
    EXPECT_EQ(version[1], 0);
    EXPECT_EQ(version[2], 0);
}

// Distinct values 0x02, 0x07 and 0x1C show that each byte lands at its own index. The only report
// written goes to kApp, and Writes records it as WriteLine with {0xF0}.
TEST_F(IspBusTest, VersionComesFromReplyBytesOneToThree) {
    SimDeviceConfig cfg;
    cfg.vid = kApp.vid;
    cfg.pid = kApp.pid;
    cfg.version = {0x02, 0x07, 0x1C};
    cfg.latencyMs = 0;
    bus.AddDevice(cfg);
    dev.m_usDevVID = kApp.vid;
    dev.m_usDevPID = kApp.pid;
    uint8_t version[3] = {};
    ASSERT_EQ(dev.IspGetVersion(MakeVersionPacket(), version), 1);
    EXPECT_EQ(version[0], 0x02);
    EXPECT_EQ(version[1], 0x07);
    EXPECT_EQ(version[2], 0x1C);
    EXPECT_EQ(Writes(), std::vector<std::string>{WriteLine(kApp, {0xF0})});
}

// Loader B is family 7. Its identity read lands in g_dwIdentity as 0x6C213740, which is vid 0x6C21
// shifted left 16 and ORed with pid 0x3740. The caller's buffer keeps its 0xAA marker.
TEST_F(IspBusTest, IdentityReadThroughLoaderBDeliversIntoTheIdentityWord) {
    CSimDevice& d = AddLoader(7);
    d.SetIdentityWord(0x7FFFC, {0x6C21, 0x3740});
    g_dwIdentity = 0;
    uint8_t ignored[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ASSERT_EQ(dev.IspRead(IspTarget::B, MakeReadPacket(ISP_MODE_LOADER_READ, 4, 0x7FFFC), ignored),
              1);
    EXPECT_EQ(g_dwIdentity, 0x6C213740u);
    EXPECT_EQ(ignored[0], 0xAA);
}

// A backend with one usage-0 interface whose every read answers with fixed bytes; the
// virtual bus never sends an all-zero reply.
class FixedReplyBackend : public IHidBackend {
public:
    // The reply is kept and returned unchanged by every read, whatever was written before.
    explicit FixedReplyBackend(std::vector<uint8_t> reply) : m_reply(std::move(reply)) {}
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds>) override {
        return {{"HID#VID_6C20&PID_1A01&MI_01#fixed", kApp.vid, kApp.pid, 0xFF00, 0, 1}};
    }
    // Every open succeeds with handle 7, whatever the path or access.
    HidHandle Open(const std::string&, HidAccess) override { return 7; }
    HidResult Write(HidHandle, std::span<const uint8_t> report, int) override {
        // Every write reports all of its bytes as sent.
        return {HidStatus::Ok, report.size(), 0};
    }
    HidResult Read(HidHandle, std::span<uint8_t> buf, int) override {
        // Copies the fixed reply to the front of buf and leaves the rest of buf as the caller had
        // it. An empty reply makes an Ok read of zero bytes.
        std::copy(m_reply.begin(), m_reply.end(), buf.begin());
        return {HidStatus::Ok, m_reply.size(), 0};
    }
    // Cancel and Close do nothing, because no transfer here stays pending.
    void Cancel(HidHandle) override {}
    void Close(HidHandle) override {}

private:
    std::vector<uint8_t> m_reply;
};

// A fixture without the simulated bus. Every exchange meets the one fixed reply.
class FixedReplyTest : public ::testing::Test {
protected:
    // Each call replaces the backend and registers it together with the clock, so one test can try
    // several replies in turn.
    void Answer(std::vector<uint8_t> reply) {
        backend = std::make_unique<FixedReplyBackend>(std::move(reply));
        SetClock(&clock);
        SetHidBackend(backend.get());
        dev.m_usDevVID = kApp.vid;
        dev.m_usDevPID = kApp.pid;
    }
    // Detaches the backend and the clock, so that later tests do not reach the backend this
    // fixture owns.
    void TearDown() override {
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }
    CVirtualClock clock;
    std::unique_ptr<FixedReplyBackend> backend;
    // The same constructor arguments the simulated bus tests use for their device object are
    // assumed here.
    CDeviceUpdate dev{CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1};
};

TEST_F(FixedReplyTest, IspSendSucceedsOnAnAllZeroReply) {
    // 65 zero bytes: the whole report, the report-id byte included, is zero.
    Answer(std::vector<uint8_t>(65, 0));
    EXPECT_EQ(dev.IspSend(MakeSwitchBootPacket()), 1);
    // The same reply fails every exchange that checks the command echo.
    uint8_t version[3] = {};
    EXPECT_EQ(dev.IspGetVersion(MakeVersionPacket(), version), 0);
}

// Each exchange against a read that completes with `reply` (report id first).
struct ShortCompletionRow {
    const char* name;
    std::vector<uint8_t> reply;
    // Messages of IspCommand for a write, an erase and a boot switch, in that order.
    std::vector<std::string> commandMessages;
};

TEST_F(FixedReplyTest, ReadsCompletingWithoutReplyBytesFailEveryExchange) {
    // Each row pairs a reply with the messages its three commands must print, in order.
    const ShortCompletionRow rows[] = {
        // Only the report id: a completed read whose zeroed reply area decides.
        {"report id only", {0}, {"Write Verifyed Failed!"}},
        // Nothing at all: the read itself failed.
        {"zero bytes", {}, {kReadFail, kReadFail, kReadFail}},
    };
    for (const ShortCompletionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Installs a fresh backend for this row. The message hook on the next lines is also
        // replaced per row, so messages only collects this row's text.
        Answer(row.reply);
        std::vector<std::string> messages;
        dev.m_pfnMessage = [&messages](const std::string& text) { messages.push_back(text); };
        std::array<uint8_t, 4> data{0xAA, 0xAA, 0xAA, 0xAA};
        // A read from the application fails in both rows and leaves the markers in data.
        EXPECT_EQ(
            dev.IspRead(IspTarget::Application, MakeReadPacket(ISP_MODE_APP, 4, 0), data.data()),
            0);
        EXPECT_EQ(data, (std::array<uint8_t, 4>{0xAA, 0xAA, 0xAA, 0xAA}));
        EXPECT_EQ(dev.IspSend(MakeSwitchBootPacket()), 0);
        uint8_t version[3] = {};
        EXPECT_EQ(dev.IspGetVersion(MakeVersionPacket(), version), 0);
        // Read, Send and Version fail without printing anything, whichever of the two replies they
        // get.
        EXPECT_TRUE(messages.empty());

        ISP_PACKET write;
        write.SetCommand(ISP_CMD_WRITE);
        write.SetMode(ISP_MODE_APP);
        write.SetData(std::vector<uint8_t>{1, 2, 3, 4});
        // With only the report id, the write prints the verify message while the erase and the
        // boot switch fail silently. With zero bytes, each of the three commands prints the
        // read-fail message.
        EXPECT_EQ(dev.IspCommand(IspTarget::Application, write), 0);
        EXPECT_EQ(
            dev.IspCommand(IspTarget::Application, MakeErasePacket(ISP_AREA_LDROM, 0x1000, 0)), 0);
        EXPECT_EQ(dev.IspCommand(IspTarget::Application, MakeSwitchBootPacket()), 0);
        EXPECT_EQ(messages, row.commandMessages);
    }
}

// --- Block reads ---

TEST_F(IspBusTest, BlockReadOf4096BytesTakes74ChunksEndingWith8BytesAt0x1FFF8) {
    // 4096 = 73 × 56 + 8, so the block takes 73 chunks of 56 bytes and a last chunk of 8, which is
    // 74 reports. The second chunk starts at 0x1F000 + 0x38 = 0x1F038 and the last at 0x1F000 +
    // 4088 = 0x1FFF8. Each head carries 0xF3, the chunk length, 3 and the address.
    CSimDevice& d = AddLoader(3);
    std::vector<uint8_t> block = TestImage(4096);
    d.WriteFlash(0x1F000, block);
    std::vector<uint8_t> dest(4096);
    ASSERT_EQ(dev.ReadLoaderBlock(IspTarget::A, 0x1F000, 4096, dest.data()), 1);
    EXPECT_EQ(dest, block);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 74u);
    EXPECT_EQ(writes.front(), WriteLine(LOADER_IDENTITY_A, Head(0xF3, 56, 3, 0x1F000)));
    EXPECT_EQ(writes[1], WriteLine(LOADER_IDENTITY_A, Head(0xF3, 56, 3, 0x1F038)));
    EXPECT_EQ(writes.back(), WriteLine(LOADER_IDENTITY_A, Head(0xF3, 8, 3, 0x1FFF8)));
}

TEST_F(IspBusTest, BlockReadStopsAtTheFirstFailedChunk) {
    CSimDevice& d = AddLoader(3);
    // This fault makes the fourth chunk fail, at 0x1F000 + 3 × 56 = 0x1F0A8. No fifth report
    // follows, and the whole read returns 0.
    FaultAt(d, Kind::BadEcho, 3);
    std::vector<uint8_t> dest(4096);
    EXPECT_EQ(dev.ReadLoaderBlock(IspTarget::A, 0x1F000, 4096, dest.data()), 0);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes.back(), WriteLine(LOADER_IDENTITY_A, Head(0xF3, 56, 3, 0x1F000 + 3 * 56)));
}

// One loader for a 512-byte block read: its family code, the target and ids it is reached by, and
// the first address.
struct BlockRow {
    const char* name;
    int family;
    IspTarget target;
    UsbIds ids;
    uint32_t start;
};

class BlockReadTest : public IspBusTest, public ::testing::WithParamInterface<BlockRow> {};

// 512 = 9 × 56 + 8, so there are nine full chunks and one of 8 bytes at start + 504. That makes 10
// reports, all to the row's ids.
TEST_P(BlockReadTest, Reads512BytesInTenChunks) {
    const BlockRow& row = GetParam();
    CSimDevice& d = AddLoader(row.family);
    const std::vector<uint8_t> block = TestImage(512, row.start);
    d.WriteFlash(row.start, block);
    std::vector<uint8_t> dest(512);
    ASSERT_EQ(dev.ReadLoaderBlock(row.target, row.start, 512, dest.data()), 1);
    EXPECT_EQ(dest, block);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), 10u);
    EXPECT_EQ(writes.front(), WriteLine(row.ids, Head(0xF3, 56, 3, row.start)));
    EXPECT_EQ(writes.back(), WriteLine(row.ids, Head(0xF3, 8, 3, row.start + 504)));
}

// The C row starts at 0x1001DE00 and ends its last chunk at 0x1001DFF8. The D row starts at
// 0x1EA00 and ends at 0x1EBF8. These are the blocks the identity probe reads for families 5 and 6.
INSTANTIATE_TEST_SUITE_P(
    LoaderCAndD, BlockReadTest,
    ::testing::Values(BlockRow{"C", 5, IspTarget::C, LOADER_IDENTITY_C, 0x1001DE00},
                      BlockRow{"D", 6, IspTarget::D, LOADER_IDENTITY_D, 0x1EA00}),
    [](const auto& info) { return std::string(info.param.name); });

// The packet's data view always starts at byte 8. Its size follows the length field up to 56, so
// 57 and 255 both give 56. A reply's data view is capped at 62 bytes, so asking for 1000 gives 62
// and asking for -1 gives 0.
TEST(IspPacket, DataViewsNeverReachPastTheirArrays) {
    struct Row {
        uint8_t lengthField;
        std::size_t packetData;
        int replyAsked;
        std::size_t replyData;
    };
    const Row rows[] = {
        {0, 0, 0, 0}, {56, 56, 62, 62}, {57, 56, 63, 62}, {255, 56, 1000, 62}, {4, 4, -1, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lengthField);
        ISP_PACKET packet;
        packet.SetLength(row.lengthField);
        EXPECT_EQ(packet.data().size(), row.packetData);
        EXPECT_EQ(packet.data().data(), packet.bytes.data() + 8);
        ISP_REPLY reply;
        EXPECT_EQ(reply.data(row.replyAsked).size(), row.replyData);
    }
}

}  // namespace
}  // namespace isp_test
