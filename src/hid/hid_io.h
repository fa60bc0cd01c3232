// Finding a HID interface by VID and PID and opening it for one exchange.
#pragma once

#include <cstdint>

#include "hid/hid_backend.h"

// The two handles of one opened interface. Holds no path and no ids: every exchange
// searches again, so a device that restarted under other ids is simply found again.
class CHidIO {
public:
    CHidIO() = default;
    CHidIO(const CHidIO&) = delete;
    CHidIO& operator=(const CHidIO&) = delete;
    virtual ~CHidIO();

    // Searches the present interfaces. Returns 1 when at least one has exactly these ids,
    // else 0. When the first such interface in enumeration order with top-level usage 0
    // exists, m_hRead and m_hWrite hold its handles on return (not checked: an unusable
    // interface shows as a failed write); otherwise both are invalid. Previous handles are
    // overwritten, not closed: close before opening again.
    int OpenDevice(uint16_t vid, uint16_t pid);

    // Cancels pending transfers and closes both handles. Safe on a closed object.
    void CloseDevice();

    HidHandle m_hRead = INVALID_HID_HANDLE;
    HidHandle m_hWrite = INVALID_HID_HANDLE;
};

// True (1) when any interface with these ids is attached, whatever its usage. Leaves no
// handle open. `ids` is the pair VID, PID.
int IsDevicePresent(UsbIds ids);
