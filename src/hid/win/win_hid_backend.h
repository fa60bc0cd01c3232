// The Windows HID backend: present interfaces from SetupAPI, ids and top-level usage from
// the HID library, and overlapped handles whose every transfer is bounded and cancelled at
// its bound.
#pragma once

#include "hid/hid_backend.h"

// Usage given to an interface whose capabilities cannot be read: not 0, so it is never
// taken for the ISP interface, while its device still counts as present.
inline constexpr uint16_t UNREADABLE_HID_USAGE = 0xFFFF;

// How long a transfer that was cancelled at its bound may take to end. The system may
// write into the transfer's buffer until then, so a transfer that does not end in this
// time keeps its buffer for the life of the process rather than free it under the system.
inline constexpr int HID_CANCEL_WAIT_MS = 1000;

// Handles are kernel handles as longs (HandleToLong; only their low 32 bits are
// significant). All members are thread-safe; one handle is used by one thread at a time.
class CWinHidBackend final : public IHidBackend {
public:
    // Present interfaces of the HID class in SetupAPI's order, with their paths as the
    // system gives them (UTF-8). An interface whose path is HID_MAX_PATH characters or
    // longer is left out, never truncated; so is one that cannot be opened for the probe or
    // whose attributes cannot be read. One whose capabilities cannot be read is listed
    // with usage UNREADABLE_HID_USAGE.
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override;

    // CreateFileW for reading or writing, shared, overlapped. Any path the system can open
    // (tests use a named pipe).
    HidHandle Open(const std::string& path, HidAccess access) override;

    // One overlapped transfer each, through a buffer of the backend's own: Ok when it
    // completed within timeoutMs; Timeout when it did not, after CancelIoEx and the end of
    // the cancellation (see HID_CANCEL_WAIT_MS); Error (GetLastError code) when it failed.
    // A read that completes with no bytes is an Error.
    HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) override;
    HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) override;

    // CancelIoEx for everything pending on the handle, from any thread.
    void Cancel(HidHandle h) override;
    void Close(HidHandle h) override;
};
