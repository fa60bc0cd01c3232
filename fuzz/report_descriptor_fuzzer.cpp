// A HID report descriptor is chosen by the device: any bytes a hostile USB device sends
// must leave the hidraw backend's parser with an answer or none, never out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>

#include "hid/linux/hidraw_sysfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseTopLevelUsage(std::span<const uint8_t>(data, size));
    return 0;
}
