// Transport tests against a scripted backend: bounds, short replies, the report trace.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "hid/hid_cmd.h"
#include "hid/report_trace.h"
#include "hid/sim/virtual_clock.h"

namespace {

// A backend with a fixed interface list whose reads answer from a queue.
class ScriptedBackend : public IHidBackend {
public:
    // Enumerate returns these in list order, filtered by vid and pid when ids are given, so tests
    // that look for the first matching interface depend on the order written here.
    std::vector<HidInterfaceInfo> interfaces;
    // Each Write takes the next queued result; once the queue is empty every write succeeds with
    // the full report size.
    std::deque<HidResult> writeResults;
    std::deque<std::vector<uint8_t>> replies;  // empty vector: the read times out
    int emptyCompletions = 0;                  // reads to come that complete with 0 bytes
    // Open records each handle with its path and Close erases it, so an empty map after
    // CloseDevice means every handle opened was closed.
    std::map<HidHandle, std::string> open;
    // Handles start at 10 and only grow, so two opens never share a handle.
    HidHandle next = 10;
    CVirtualClock* clock = nullptr;

    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override {
        std::vector<HidInterfaceInfo> out;
        for (const auto& i : interfaces)
            if (!only || (i.vid == only->vid && i.pid == only->pid))
                out.push_back(i);
        return out;
    }
    HidHandle Open(const std::string& path, HidAccess) override {
        open[next] = path;
        return next++;
    }
    HidResult Write(HidHandle, std::span<const uint8_t> report, int) override {
        // 64 payload bytes plus the report id byte in front; the trace test below shows that first
        // byte as 00.
        EXPECT_EQ(report.size(), 65u);
        if (writeResults.empty())
            return {HidStatus::Ok, report.size(), 0};
        HidResult r = writeResults.front();
        writeResults.pop_front();
        return r;
    }
    HidResult Read(HidHandle, std::span<uint8_t> buf, int timeoutMs) override {
        // Empty completions are used up before any queued reply is looked at.
        if (emptyCompletions > 0) {
            --emptyCompletions;
            return {HidStatus::Ok, 0, 0};
        }
        // An empty vector at the front is consumed as one timeout, while an empty queue times out
        // on every read without consuming anything; either way the virtual clock moves by the
        // whole timeout, so elapsed time in a test shows how long the caller waited.
        if (replies.empty() || replies.front().empty()) {
            if (!replies.empty())
                replies.pop_front();
            clock->SleepMs(timeoutMs);
            return {HidStatus::Timeout, 0, 0};
        }
        auto reply = replies.front();
        replies.pop_front();
        // Only the reply's bytes are copied; the rest of the caller's buffer keeps what it held.
        std::copy(reply.begin(), reply.end(), buf.begin());
        return {HidStatus::Ok, reply.size(), 0};
    }
    void Cancel(HidHandle) override {}
    void Close(HidHandle h) override { open.erase(h); }
};

class HidCmdTest : public ::testing::Test {
protected:
    // The backend gets the clock before anything can read, because a timed-out read sleeps on it;
    // backend, clock and trace sink are all process-wide settings.
    void SetUp() override {
        backend.clock = &clock;
        SetHidBackend(&backend);
        SetClock(&clock);
        SetReportTraceSink([this](std::string_view line) { trace.emplace_back(line); });
    }
    // The trace is closed and the globals cleared before the fixture's members are destroyed, so
    // no setting keeps pointing at them.
    void TearDown() override {
        CloseReportTrace();
        SetClock(nullptr);
        SetHidBackend(nullptr);
    }
    CVirtualClock clock;
    ScriptedBackend backend;
    std::vector<std::string> trace;
};

// Usage page 0xFF00 and interface number 1 for every entry; only path, ids and usage vary.
HidInterfaceInfo Iface(const std::string& name, uint16_t vid, uint16_t pid, uint16_t usage) {
    return {name, vid, pid, 0xFF00, usage, 1};
}

// The foreign ids and the usage 6 interface are passed over, and of the two usage 0 interfaces the
// first listed is opened for both reading and writing.
TEST_F(HidCmdTest, OpensTheFirstUsageZeroInterfaceOfTheIds) {
    backend.interfaces = {Iface("other", 0x1111, 0x2222, 0), Iface("kbd", 0x6C20, 0x1A01, 6),
                          Iface("isp-first", 0x6C20, 0x1A01, 0),
                          Iface("isp-second", 0x6C20, 0x1A01, 0)};
    CHidIO io;
    ASSERT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
    ASSERT_NE(io.m_hRead, INVALID_HID_HANDLE);
    ASSERT_NE(io.m_hWrite, INVALID_HID_HANDLE);
    EXPECT_EQ(backend.open[io.m_hRead], "isp-first");
    EXPECT_EQ(backend.open[io.m_hWrite], "isp-first");
    io.CloseDevice();
    EXPECT_TRUE(backend.open.empty());
    // Closing again must not touch the backend or the handles, which stay invalid.
    io.CloseDevice();  // closing a closed object does nothing
    EXPECT_EQ(io.m_hRead, INVALID_HID_HANDLE);
}

// Finding the ids is enough for OpenDevice to return 1, even though no interface could be opened.
TEST_F(HidCmdTest, DeviceWithoutUsageZeroIsFoundButItsWriteFailsAfterTheBound) {
    backend.interfaces = {Iface("kbd", 0x6C20, 0x1A01, 6)};
    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(0x6C20, 0x1A01), 1);
    EXPECT_EQ(cmd.m_io.m_hWrite, INVALID_HID_HANDLE);
    EXPECT_EQ(IsDevicePresent({0x6C20, 0x1A01}), 1);
    const int64_t start = clock.NowMs();
    uint8_t packet[64] = {0xF0};
    // The write has no handle, so it waits out HID_COMPLETION_WAIT_MS of virtual time before
    // failing.
    EXPECT_EQ(cmd.WriteReport(packet), 0);
    EXPECT_EQ(clock.NowMs() - start, HID_COMPLETION_WAIT_MS);
    EXPECT_TRUE(backend.open.empty());
}

// 260 characters is over the limit and that interface is skipped whole; 259 is accepted.
TEST_F(HidCmdTest, PathOfTwoHundredSixtyCharactersIsSkippedNotTruncated) {
    backend.interfaces = {Iface(std::string(260, 'x'), 0x6C20, 0x1A01, 0),
                          Iface(std::string(259, 'y'), 0x6C20, 0x1A01, 0)};
    CHidIO io;
    ASSERT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
    EXPECT_EQ(backend.open[io.m_hRead], std::string(259, 'y'));
}

TEST_F(HidCmdTest, ShortReplyKeepsTheWrittenPacketBeyondTheReceivedBytes) {
    backend.interfaces = {Iface("isp", 0x6C20, 0x1A01, 0)};
    // Three bytes: report id 0, then 0xF3 and 0x01.
    backend.replies = {{0x00, 0xF3, 0x01}};
    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(0x6C20, 0x1A01), 1);
    uint8_t packet[64] = {};
    // Each byte tells its own position: byte i holds 0x80 + i, so 0x82 can only be byte 2.
    for (int i = 0; i < 64; ++i)
        packet[i] = static_cast<uint8_t>(0x80 + i);
    ASSERT_EQ(cmd.WriteReport(packet), 1);
    // ReadReport returns the count received, report id included.
    EXPECT_EQ(cmd.ReadReport(), 3);
    EXPECT_EQ(cmd.m_report[1], 0xF3);
    EXPECT_EQ(cmd.m_report[2], 0x01);
    EXPECT_EQ(cmd.m_report[3], 0x82);  // byte 2 of the packet written
}

TEST_F(HidCmdTest, ReadCompletingWithNoBytesFailsAfterTheBound) {
    backend.interfaces = {Iface("isp", 0x6C20, 0x1A01, 0)};
    // The read completes as Ok but with no bytes, which must count as a failure.
    backend.emptyCompletions = 1;
    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(0x6C20, 0x1A01), 1);
    uint8_t packet[64] = {0xF0};
    ASSERT_EQ(cmd.WriteReport(packet), 1);
    const int64_t start = clock.NowMs();
    EXPECT_EQ(cmd.ReadReport(), 0);
    EXPECT_EQ(clock.NowMs() - start, HID_COMPLETION_WAIT_MS);
    EXPECT_NE(cmd.LastError(), 0);
    EXPECT_EQ(cmd.m_report[1], 0xF0);  // the packet written stays: nothing was received
}

TEST_F(HidCmdTest, TraceRecordsWriteReadTimeoutAndAbsent) {
    backend.interfaces = {Iface("isp", 0x6B10, 0x3F00, 0)};
    // The empty second reply makes the second read time out.
    backend.replies = {{0x00, 0xF0, 0x01, 0x02}, {}};
    CHidCmd cmd;
    ASSERT_EQ(cmd.OpenDevice(0x6B10, 0x3F00), 1);
    uint8_t packet[64] = {0xF0};
    ASSERT_EQ(cmd.WriteReport(packet), 1);
    ASSERT_EQ(cmd.ReadReport(), 4);
    const int64_t start = clock.NowMs();
    EXPECT_EQ(cmd.ReadReport(), 0);
    EXPECT_EQ(clock.NowMs() - start, HID_COMPLETION_WAIT_MS);
    EXPECT_NE(cmd.LastError(), 0);
    cmd.CloseDevice();
    // After closing, ids that no interface has give 0 and add an ABSENT line.
    EXPECT_EQ(cmd.OpenDevice(0x6C20, 0x1A01), 0);

    ASSERT_EQ(trace.size(), 4u);
    // A write is traced as all 65 bytes in hex: 00 for the id, f0, then 63 zero bytes as 126
    // digits.
    EXPECT_EQ(trace[0], "W 6b10:3f00 00f0" + std::string(126, '0'));
    // A read is traced with only the bytes received, here 4 bytes as 8 digits.
    EXPECT_EQ(trace[1], "R 6b10:3f00 00f00102");
    EXPECT_EQ(trace[2], "R 6b10:3f00 TIMEOUT");
    EXPECT_EQ(trace[3], "ABSENT 6c20:1a01");
}

}  // namespace
