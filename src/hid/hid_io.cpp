#include "hid/hid_io.h"

#include "hid/hid_cmd.h"

CHidIO::~CHidIO() {
    CloseDevice();
}

int CHidIO::OpenDevice(uint16_t vid, uint16_t pid) {
    m_hRead = INVALID_HID_HANDLE;
    m_hWrite = INVALID_HID_HANDLE;
    int found = 0;
    for (const HidInterfaceInfo& info : HidBackend().Enumerate(UsbIds{vid, pid})) {
        // A path that does not fit the path buffer is skipped, never truncated into
        // another device's path.
        if (info.path.size() >= HID_MAX_PATH)
            continue;
        if (info.vid != vid || info.pid != pid)
            continue;
        found = 1;
        if (info.usage != 0)
            continue;  // keyboard or mouse collection of the same device
        m_hRead = HidBackend().Open(info.path, HidAccess::Read);
        m_hWrite = HidBackend().Open(info.path, HidAccess::Write);
        return 1;
    }
    return found;
}

void CHidIO::CloseDevice() {
    if (!HasHidBackend())
        return;
    for (HidHandle* h : {&m_hRead, &m_hWrite}) {
        if (*h == INVALID_HID_HANDLE)
            continue;
        HidBackend().Cancel(*h);
        HidBackend().Close(*h);
        *h = INVALID_HID_HANDLE;
    }
}

int IsDevicePresent(UsbIds ids) {
    CHidCmd probe;
    return probe.m_io.OpenDevice(ids.vid, ids.pid);
}
