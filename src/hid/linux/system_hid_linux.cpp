/*
 * Pairs one hidraw backend with the udev source that reports removals to it.
 */
#include "hid/linux/hidraw_backend.h"
#include "hid/linux/udev_hotplug.h"
#include "hid/system_hid.h"

SystemHid MakeSystemHid() {
    auto* hidraw = new CHidrawBackend();
    return {hidraw, new CUdevHotplugSource(hidraw)};
}
