// One 65-byte report each way over the handles of a CHidIO, each bounded by 2000 ms.
#pragma once

#include <array>
#include <cstdint>

#include "hid/hid_io.h"

inline constexpr int HID_REPORT_LEN = 65;  // report id 0 + 64 data bytes
inline constexpr int HID_PAYLOAD_LEN = 64;
inline constexpr int HID_COMPLETION_WAIT_MS = 2000;

class CHidCmd {
public:
    CHidCmd() = default;
    CHidCmd(const CHidCmd&) = delete;
    CHidCmd& operator=(const CHidCmd&) = delete;
    virtual ~CHidCmd() = default;  // m_io closes its handles

    // m_io.OpenDevice, and remembers the ids for the report trace (an ABSENT line when no
    // interface has them).
    int OpenDevice(uint16_t vid, uint16_t pid);
    void CloseDevice() { m_io.CloseDevice(); }

    // Sends the 64-byte packet as report 0. 1 when written within 2000 ms, else 0. A
    // transfer that fails at once still takes the full 2000 ms, as a pending one would.
    int WriteReport(const uint8_t* packet);

    // Reads one report into m_report. Returns the bytes received including the report id,
    // or 0 on failure (nothing within 2000 ms, an error, or an empty report). Bytes beyond
    // those received keep what m_report held (the packet written).
    int ReadReport();

    // Platform error code of the last failed transfer (0 when the last one succeeded).
    int LastError() const { return m_nLastError; }

    std::array<uint8_t, HID_REPORT_LEN> m_report{};
    CHidIO m_io;

private:
    void WaitOutBound(int64_t startMs);

    uint16_t m_usVid = 0;
    uint16_t m_usPid = 0;
    int m_nLastError = 0;
};
