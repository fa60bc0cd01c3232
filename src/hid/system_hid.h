// The machine's own HID devices: the platform's backend and its arrival/removal source.
// Each platform's backend folder supplies this; the build links exactly one.
#pragma once

#include "hid/hid_backend.h"
#include "hid/hotplug.h"

struct SystemHid {
    IHidBackend* hid = nullptr;
    IHotplugSource* hotplug = nullptr;
};

// Creates both. Creating them cannot fail; a source that cannot deliver says so when it is
// started. They are never destroyed: workers may use them until the process ends.
SystemHid MakeSystemHid();
