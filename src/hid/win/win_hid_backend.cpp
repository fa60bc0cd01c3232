/*
 * Lists present HID interfaces with SetupAPI and moves reports through overlapped file handles on
 * Windows. Enumerate walks the HID class's interface list, opens each path with no access rights
 * only to ask for its IDs and top-level usage, and keeps those matching the optional filter. Open
 * gives a read or write handle stored as an integer HidHandle. Write and Read each copy the report
 * into a fresh CIoJob and pass it to RunTransfer, which waits up to the bound and cancels there.
 */
#include "hid/win/win_hid_backend.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The HID library's headers declare C functions without C++ linkage of their own.
// hidsdi.h brings hidpi.h with it, in the order they need.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include "hid/win/win_hid_path.h"
#include "platform/win_text.h"

namespace {

// Reverses the HandleToLong that Open stores.
HANDLE AsHandle(HidHandle h) {
    return LongToHandle(h);
}

// HDEVINFO is a pointer, so unique_ptr<void> can own the list with this deleter.
struct DevInfoListDeleter {
    void operator()(HDEVINFO list) const { SetupDiDestroyDeviceInfoList(list); }
};
using DevInfoList = std::unique_ptr<void, DevInfoListDeleter>;

// Closes the handle on every return path.
class CProbeHandle {
public:
    explicit CProbeHandle(HANDLE h) : m_h(h) {}
    CProbeHandle(const CProbeHandle&) = delete;
    CProbeHandle& operator=(const CProbeHandle&) = delete;
    ~CProbeHandle() {
        if (valid())
            CloseHandle(m_h);
    }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

// The path of interface `iface`, or nullopt when its detail cannot be had.
std::optional<std::wstring> InterfacePath(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& iface) {
    // The first call passes no buffer and only learns the size; a size below the fixed record
    // means there is no usable path.
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(list, &iface, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::nullopt;
    // DWORD elements keep the detail record aligned.
    std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // cbSize is the fixed record's size, not the buffer's.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(list, &iface, detail, size, nullptr, nullptr))
        return std::nullopt;
    // Bounds wcsnlen to the buffer: 100 bytes past DevicePath's offset allow at most 50
    // characters.
    const std::size_t maxChars =
        (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    return std::wstring(detail->DevicePath, wcsnlen(detail->DevicePath, maxChars));
}

// Access 0, as in Enumerate, opens for queries only; overlapped mode is what RunTransfer relies
// on.
HANDLE OpenShared(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// The top-level collection's usage page and usage, or nullopt.
std::optional<std::pair<uint16_t, uint16_t>> TopLevelUsage(HANDLE probe) {
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(probe, &preparsed))
        return std::nullopt;
    HIDP_CAPS caps{};
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    // Freed before the status check, so both outcomes release it.
    HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS)
        return std::nullopt;
    return std::pair<uint16_t, uint16_t>{caps.UsagePage, caps.Usage};
}

// One overlapped transfer. The system may write into `ov` and `data` until the transfer,
// or its cancellation, has ended; only then is the job freed.
struct CIoJob {
    OVERLAPPED ov{};
    std::vector<uint8_t> data;

    // Manual-reset and unsignalled; if creation fails hEvent stays null and RunTransfer reports an
    // error.
    CIoJob() { ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    CIoJob(const CIoJob&) = delete;
    CIoJob& operator=(const CIoJob&) = delete;
    ~CIoJob() {
        if (ov.hEvent)
            CloseHandle(ov.hEvent);
    }
};

// Starts the transfer and waits for it within timeoutMs; cancels it at the bound.
HidResult RunTransfer(HANDLE h, std::unique_ptr<CIoJob>& job, bool write, int timeoutMs) {
    if (!job->ov.hEvent)
        return {HidStatus::Error, 0, static_cast<int>(GetLastError())};
    const DWORD length = static_cast<DWORD>(job->data.size());
    DWORD moved = 0;
    // A true result means the transfer finished at once and moved already holds its count.
    const BOOL done = write ? WriteFile(h, job->data.data(), length, &moved, &job->ov)
                            : ReadFile(h, job->data.data(), length, &moved, &job->ov);
    if (!done) {
        const DWORD err = GetLastError();
        if (err != ERROR_IO_PENDING)
            return {HidStatus::Error, 0, static_cast<int>(err)};
        const DWORD wait =
            WaitForSingleObject(job->ov.hEvent, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs));
        if (wait != WAIT_OBJECT_0) {
            // After cancelling, waits at most HID_CANCEL_WAIT_MS for the system to let go of the
            // buffer.
            CancelIoEx(h, &job->ov);
            if (WaitForSingleObject(job->ov.hEvent, HID_CANCEL_WAIT_MS) != WAIT_OBJECT_0) {
                // The system still owns the buffer: it must never be freed.
                job.release();
                // job is null from here; Read returns on any non-Ok result before touching it.
                return {HidStatus::Timeout, 0, WAIT_TIMEOUT};
            }
            // The transfer may have completed between the bound and the cancellation.
            if (!GetOverlappedResult(h, &job->ov, &moved, FALSE))
                return {HidStatus::Timeout, 0, WAIT_TIMEOUT};
        } else if (!GetOverlappedResult(h, &job->ov, &moved, FALSE)) {
            // An error the transfer itself ended with, such as ERROR_OPERATION_ABORTED after
            // Cancel.
            return {HidStatus::Error, 0, static_cast<int>(GetLastError())};
        }
    }
    return {HidStatus::Ok, moved, 0};
}

}  // namespace

std::vector<HidInterfaceInfo> CWinHidBackend::Enumerate(std::optional<UsbIds> only) {
    std::vector<HidInterfaceInfo> found;
    GUID hidClass;
    HidD_GetHidGuid(&hidClass);
    HDEVINFO raw =
        SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // No list means no interfaces: the empty vector is returned.
    if (raw == INVALID_HANDLE_VALUE)
        return found;
    // The list is owned from here, so every continue and return destroys it.
    const DevInfoList list(raw);

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    // The loop ends once SetupDiEnumDeviceInterfaces fails, past the last index or on any error.
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(raw, nullptr, &hidClass, index, &iface);
         ++index) {
        const std::optional<std::wstring> path = InterfacePath(raw, iface);
        // The length is checked again in UTF-8, where a path can grow beyond its wide length.
        if (!path || path->size() >= HID_MAX_PATH)
            continue;
        std::string utf8 = Utf8FromWide(*path);
        if (utf8.empty() || utf8.size() >= HID_MAX_PATH)
            continue;
        // Opened with no access rights, only to read attributes and capabilities; it closes at the
        // end of each pass.
        const CProbeHandle probe(OpenShared(*path, 0));
        if (!probe.valid())
            continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(probe.get(), &attributes))
            continue;
        if (only && (attributes.VendorID != only->vid || attributes.ProductID != only->pid))
            continue;
        HidInterfaceInfo info;
        info.vid = attributes.VendorID;
        info.pid = attributes.ProductID;
        // The usage stays UNREADABLE_HID_USAGE and usagePage keeps its default when the
        // capabilities cannot be read.
        info.usage = UNREADABLE_HID_USAGE;
        if (const auto usage = TopLevelUsage(probe.get())) {
            info.usagePage = usage->first;
            info.usage = usage->second;
        }
        info.interfaceNumber = InterfaceNumberFromPath(utf8);
        info.path = std::move(utf8);
        found.push_back(std::move(info));
    }
    return found;
}

HidHandle CWinHidBackend::Open(const std::string& path, HidAccess access) {
    const std::wstring wide = WideFromUtf8(path);
    // An empty wide string covers both an empty path and a failed conversion.
    if (wide.empty())
        return INVALID_HID_HANDLE;
    // Read maps to GENERIC_READ, every other access to GENERIC_WRITE.
    const HANDLE h = OpenShared(wide, access == HidAccess::Read ? GENERIC_READ : GENERIC_WRITE);
    return h == INVALID_HANDLE_VALUE ? INVALID_HID_HANDLE : HandleToLong(h);
}

HidResult CWinHidBackend::Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) {
    if (h == INVALID_HID_HANDLE)
        return {HidStatus::Error, 0, ERROR_INVALID_HANDLE};
    // Each transfer gets its own job, so one abandoned after an unfinished cancellation never
    // shares a buffer with later calls.
    auto job = std::make_unique<CIoJob>();
    job->data.assign(report.begin(), report.end());
    return RunTransfer(AsHandle(h), job, true, timeoutMs);
}

HidResult CWinHidBackend::Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) {
    if (h == INVALID_HID_HANDLE)
        return {HidStatus::Error, 0, ERROR_INVALID_HANDLE};
    auto job = std::make_unique<CIoJob>();
    // The read lands in the job's buffer, not in buf, because an abandoned job can still be
    // written after this call returns.
    job->data.assign(buf.size(), 0);
    HidResult r = RunTransfer(AsHandle(h), job, false, timeoutMs);
    if (r.status != HidStatus::Ok)
        return r;
    // A completed read that moved no bytes is reported as end of file.
    if (r.bytes == 0)
        return {HidStatus::Error, 0, ERROR_HANDLE_EOF};
    std::copy_n(job->data.begin(), r.bytes, buf.begin());
    return r;
}

// Cancels every pending transfer on the handle; a waiting RunTransfer then sees its event
// signalled and returns an error.
void CWinHidBackend::Cancel(HidHandle h) {
    if (h != INVALID_HID_HANDLE)
        CancelIoEx(AsHandle(h), nullptr);
}

// The handle is closed without cancelling a pending transfer first.
void CWinHidBackend::Close(HidHandle h) {
    if (h != INVALID_HID_HANDLE)
        CloseHandle(AsHandle(h));
}
