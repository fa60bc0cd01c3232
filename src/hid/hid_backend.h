// The seam between the HID logic and the platform: list interfaces, open, one report each
// way with a bound, cancel, close. One real implementation (hidraw), one virtual bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"

// One present HID interface (a top-level collection node).
struct HidInterfaceInfo {
    // Windows-form path: "HID#VID_6C20&PID_1A01&MI_01#<name>" (no &MI_ for a one-interface
    // device). Always shorter than HID_MAX_PATH characters; longer ones are not listed.
    std::string path;
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t usagePage = 0;    // top-level collection's usage page
    uint16_t usage = 0;        // top-level collection's usage; the ISP interface has usage 0
    int interfaceNumber = -1;  // USB interface number, -1 when unknown
    // The interface is there but this user may not open it (a device of the product line
    // without the access the udev rule grants). Told by full listings only (no `only`).
    bool accessDenied = false;
};

inline constexpr std::size_t HID_MAX_PATH = 260;

// The interface path form every backend reports and the arrival logic searches:
// "HID#VID_6C20&PID_1A01&MI_01#<name>", or "HID#VID_6C20&PID_1A01#<name>" when
// interfaceNumber is negative (a one-interface device, or a number that is not known).
std::string ComposeInterfacePath(UsbIds ids, int interfaceNumber, std::string_view name);

using HidHandle = long;
inline constexpr HidHandle INVALID_HID_HANDLE = -1;

enum class HidAccess { Read, Write };

enum class HidStatus {
    Ok,       // the report was moved
    Timeout,  // the bound passed with the transfer still pending
    Error,    // the transfer failed (bad handle, device gone, ...)
};

struct HidResult {
    HidStatus status = HidStatus::Error;
    std::size_t bytes = 0;  // bytes moved, report id included
    int error = 0;          // platform error code (errno) when not Ok; 0 otherwise
};

// All members may be called from any thread; one handle is used by one thread at a time.
class IHidBackend {
public:
    virtual ~IHidBackend() = default;

    // Interfaces present now, in a stable enumeration order. With `only`, the backend may
    // skip reading details (usage) of interfaces whose ids differ, and lists only matches.
    virtual std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) = 0;

    // Opens the interface at `path`. INVALID_HID_HANDLE on failure.
    virtual HidHandle Open(const std::string& path, HidAccess access) = 0;

    // Writes one report (report id first). Waits at most timeoutMs for completion.
    virtual HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) = 0;

    // Reads one report into `buf` (report id first). Waits at most timeoutMs.
    // Ok with bytes == 0 does not happen; a zero-length read is reported as Error.
    virtual HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) = 0;

    // Ends any transfer pending on the handle; the handle stays open.
    virtual void Cancel(HidHandle h) = 0;

    // Releases the handle. Safe on INVALID_HID_HANDLE (does nothing).
    virtual void Close(HidHandle h) = 0;
};

// Process-wide backend, chosen once at start-up. Must be set before the first exchange.
IHidBackend& HidBackend();
void SetHidBackend(IHidBackend* backend);
bool HasHidBackend();
