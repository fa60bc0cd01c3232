/*
 * Sends 64-byte packets as report 0 and reads replies through the CHidIO handles and the process
 * backend. Each report is traced, and the platform error of the last transfer is kept. Failures
 * that end early are stretched to the 2000 ms bound, so a caller sees the same timing as a
 * transfer that stayed pending.
 */
#include "hid/hid_cmd.h"

#include <cerrno>
#include <cstring>

#include "hid/clock.h"
#include "hid/report_trace.h"

int CHidCmd::OpenDevice(uint16_t vid, uint16_t pid) {
    m_usVid = vid;
    m_usPid = pid;
    const int found = m_io.OpenDevice(vid, pid);
    if (!found)
        TraceAbsent(vid, pid);
    return found;
}

// Sleeps out the rest of the bound counted from startMs; e.g. a failure after 300 ms sleeps
// another 1700 ms, and one after 2000 ms or more sleeps nothing.
void CHidCmd::WaitOutBound(int64_t startMs) {
    const int64_t left = startMs + HID_COMPLETION_WAIT_MS - Clock().NowMs();
    if (left > 0)
        Clock().SleepMs(left);
}

int CHidCmd::WriteReport(const uint8_t* packet) {
    m_report[0] = 0;
    std::memcpy(&m_report[1], packet, HID_PAYLOAD_LEN);
    TraceWrite(m_usVid, m_usPid, m_report);
    const int64_t start = Clock().NowMs();
    if (m_io.m_hWrite == INVALID_HID_HANDLE) {
        m_nLastError = EBADF;
        WaitOutBound(start);
        return 0;
    }
    const HidResult r = HidBackend().Write(m_io.m_hWrite, m_report, HID_COMPLETION_WAIT_MS);
    if (r.status == HidStatus::Ok) {
        m_nLastError = 0;
        return 1;
    }
    // A failure without a platform code counts as ETIMEDOUT. A Timeout has already spent the
    // bound, so it is not waited out again.
    m_nLastError = r.error ? r.error : ETIMEDOUT;
    if (r.status == HidStatus::Error)
        WaitOutBound(start);
    return 0;
}

int CHidCmd::ReadReport() {
    const int64_t start = Clock().NowMs();
    HidResult r;
    if (m_io.m_hRead == INVALID_HID_HANDLE) {
        r.error = EBADF;
    } else {
        r = HidBackend().Read(m_io.m_hRead, m_report, HID_COMPLETION_WAIT_MS);
    }
    if (r.status == HidStatus::Ok && r.bytes > 0) {
        m_nLastError = 0;
        TraceRead(m_usVid, m_usPid, std::span<const uint8_t>(m_report.data(), r.bytes));
        return static_cast<int>(r.bytes);
    }
    m_nLastError = r.error ? r.error : ETIMEDOUT;
    // Only a Timeout has used up the bound; a missing handle, an error or an empty report waits
    // out the rest.
    if (r.status != HidStatus::Timeout)
        WaitOutBound(start);
    TraceReadFailed(m_usVid, m_usPid);
    return 0;
}
