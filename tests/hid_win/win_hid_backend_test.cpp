// The backend's transfers on a handle that never completes: a named pipe whose other end
// sends nothing stands in for a device that never answers.
#include "hid/win/win_hid_backend.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_text.h"

namespace {

constexpr int SHORT_BOUND_MS = 100;  // the transport's bound is 2000 ms; any bound will do

// The server end of a named pipe, created before the backend opens the path.
class CPipeDevice {
public:
    explicit CPipeDevice(DWORD bufferBytes = 4096) {
        static std::atomic<int> counter{0};
        m_path = "\\\\.\\pipe\\orvik-hid-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(counter++);
        m_server =
            CreateNamedPipeW(WideFromUtf8(m_path).c_str(), PIPE_ACCESS_DUPLEX,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, bufferBytes, bufferBytes, 0, nullptr);
    }
    ~CPipeDevice() { CloseServer(); }
    CPipeDevice(const CPipeDevice&) = delete;
    CPipeDevice& operator=(const CPipeDevice&) = delete;

    bool ok() const { return m_server != INVALID_HANDLE_VALUE; }
    const std::string& path() const { return m_path; }

    bool Send(const std::vector<uint8_t>& bytes) {
        DWORD written = 0;
        return WriteFile(m_server, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                         nullptr) &&
               written == bytes.size();
    }

    // Everything the client has written so far.
    std::vector<uint8_t> Drain() {
        std::vector<uint8_t> all;
        DWORD available = 0;
        while (PeekNamedPipe(m_server, nullptr, 0, nullptr, &available, nullptr) && available) {
            std::vector<uint8_t> chunk(available);
            DWORD got = 0;
            if (!ReadFile(m_server, chunk.data(), available, &got, nullptr) || got == 0)
                break;
            all.insert(all.end(), chunk.begin(), chunk.begin() + got);
        }
        return all;
    }

    void CloseServer() {
        if (ok())
            CloseHandle(m_server);
        m_server = INVALID_HANDLE_VALUE;
    }

private:
    std::string m_path;
    HANDLE m_server = INVALID_HANDLE_VALUE;
};

std::vector<uint8_t> Report(uint8_t seed) {
    std::vector<uint8_t> report(65);
    for (std::size_t i = 0; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(seed + i * 3);
    return report;
}

TEST(WinHidBackend, ReadThatNeverCompletesIsCancelledAtItsBoundAndTakesNothingLater) {
    CPipeDevice device;
    ASSERT_TRUE(device.ok());
    CWinHidBackend backend;
    const HidHandle h = backend.Open(device.path(), HidAccess::Read);
    ASSERT_NE(h, INVALID_HID_HANDLE);

    std::vector<uint8_t> buf(65, 0xAA);
    const HidResult timedOut = backend.Read(h, buf, SHORT_BOUND_MS);
    EXPECT_EQ(timedOut.status, HidStatus::Timeout);
    EXPECT_EQ(timedOut.bytes, 0u);
    EXPECT_EQ(buf, std::vector<uint8_t>(65, 0xAA));

    // Had the first read stayed pending, it would take this report and the next read would
    // wait in vain.
    const std::vector<uint8_t> report = Report(7);
    ASSERT_TRUE(device.Send(report));
    const HidResult r = backend.Read(h, buf, 2000);
    EXPECT_EQ(r.status, HidStatus::Ok);
    EXPECT_EQ(r.bytes, report.size());
    EXPECT_EQ(buf, report);
    backend.Close(h);
}

TEST(WinHidBackend, WriteThatNeverCompletesIsCancelledAtItsBoundAndDeliversNothing) {
    // A pipe that nobody reads holds at most its buffer: writes beyond it stay pending.
    CPipeDevice device(1);
    ASSERT_TRUE(device.ok());
    CWinHidBackend backend;
    const HidHandle h = backend.Open(device.path(), HidAccess::Write);
    ASSERT_NE(h, INVALID_HID_HANDLE);

    std::size_t delivered = 0;
    HidResult r;
    for (int i = 0; i < 2000; ++i) {
        r = backend.Write(h, Report(static_cast<uint8_t>(i)), SHORT_BOUND_MS);
        if (r.status != HidStatus::Ok)
            break;
        delivered += r.bytes;
    }
    ASSERT_EQ(r.status, HidStatus::Timeout);
    // The timed-out write was withdrawn: the device receives the completed writes only.
    EXPECT_EQ(device.Drain().size(), delivered);
    backend.Close(h);
}

TEST(WinHidBackend, FailuresAreErrorsNotTimeouts) {
    CWinHidBackend backend;
    std::vector<uint8_t> buf(65);
    EXPECT_EQ(backend.Read(INVALID_HID_HANDLE, buf, SHORT_BOUND_MS).status, HidStatus::Error);
    EXPECT_EQ(backend.Write(INVALID_HID_HANDLE, buf, SHORT_BOUND_MS).status, HidStatus::Error);
    EXPECT_EQ(backend.Open("", HidAccess::Read), INVALID_HID_HANDLE);
    EXPECT_EQ(backend.Open("\\\\.\\pipe\\orvik-no-such-pipe", HidAccess::Read), INVALID_HID_HANDLE);

    // The device goes away: its handle's transfers fail at once.
    CPipeDevice device;
    ASSERT_TRUE(device.ok());
    const HidHandle h = backend.Open(device.path(), HidAccess::Read);
    ASSERT_NE(h, INVALID_HID_HANDLE);
    device.CloseServer();
    const HidResult r = backend.Read(h, buf, 2000);
    EXPECT_EQ(r.status, HidStatus::Error);
    EXPECT_NE(r.error, 0);
    backend.Close(h);
}

TEST(WinHidBackend, EnumerationWithIdsListsExactlyTheInterfacesOfThoseIds) {
    CWinHidBackend backend;
    const std::vector<HidInterfaceInfo> all = backend.Enumerate(std::nullopt);
    if (all.empty())
        GTEST_SKIP() << "the system lists no HID interface here";
    for (const HidInterfaceInfo& info : all) {
        SCOPED_TRACE(info.path);
        EXPECT_LT(info.path.size(), HID_MAX_PATH);
        std::vector<std::string> expected;
        for (const HidInterfaceInfo& other : all) {
            if (other.vid == info.vid && other.pid == info.pid)
                expected.push_back(other.path);
        }
        std::vector<std::string> listed;
        for (const HidInterfaceInfo& match : backend.Enumerate(UsbIds{info.vid, info.pid}))
            listed.push_back(match.path);
        EXPECT_EQ(listed, expected);
    }
}

}  // namespace
