// The identity probe: which loader is attached, and whether the identity word its flash keeps
// names an update file's target. Identification, PrepareTarget and the update session all ask
// through it; each decides for itself what a reading means for it.
#pragma once

#include <functional>

#include "config/config.h"
#include "isp/chip_family.h"
#include "isp/device_update.h"

// The row of the first loader identity found attached, in table order (A, B, C, D); nullptr
// when no loader is attached. Probes presence only: nothing is sent to the device.
const ChipFamilyInfo* FindAttachedLoader(const CDeviceUpdate& device);

enum class IdentityMatch {
    Unreadable,   // the block or the word read through the loader failed
    OtherTarget,  // read, but no place names the file's target
    FileTarget,   // a place names the file's target
};

struct IdentityReading {
    IdentityMatch match = IdentityMatch::Unreadable;
    uint32_t word = 0;  // the identity word that named the file (FileTarget only)
};

// Reads the identity word where `family`'s loader keeps it and compares it with `file`
// (VID in the word's high half, PID in its low half): the block read first, then its places
// in order, then the word read of its own, each only while nothing has matched yet. A failed
// block read ends the probe at once. `afterBlockRead` runs once the block has arrived, before
// any place is compared. A word read leaves the word in g_dwIdentity. Changes neither the
// device object's ids nor anything else the callers own.
IdentityReading ProbeIdentity(CDeviceUpdate& device, const ChipFamilyInfo& family, UsbIds file,
                              const std::function<void()>& afterBlockRead = {});
