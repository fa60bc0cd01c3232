#include <cstdio>

#include "detect/detect.h"
#include "hid/hid_backend.h"

namespace {

constexpr const char* UNKNOWN_DEVICE = "Unknown Device";

// The first entry of `group` equal to (vid, pid), or DEVICE_TABLE_SIZE.
unsigned FindInGroup(int group, uint16_t vid, uint16_t pid) {
    for (unsigned i = 0; i < DEVICE_TABLE_SIZE; ++i) {
        const DeviceModel& model = g_DeviceTable[i];
        if (model.group == group && model.vid == vid && model.pid == pid)
            return i;
    }
    return DEVICE_TABLE_SIZE;
}

}  // namespace

unsigned FindModelIndex(uint16_t vid, uint16_t pid) {
    // Groups 1 and 2 are both searched and a hit in group 2 wins; group 3 is searched only
    // when neither has one. A pair in no group is unknown, whatever was looked up before.
    unsigned candidate = FindInGroup(1, vid, pid);
    const unsigned second = FindInGroup(2, vid, pid);
    if (second < DEVICE_TABLE_SIZE)
        candidate = second;
    if (candidate < DEVICE_TABLE_SIZE)
        return candidate;
    return FindInGroup(3, vid, pid);
}

const char* ModelName(unsigned index) {
    return index < DEVICE_TABLE_SIZE ? g_DeviceTable[index].name : UNKNOWN_DEVICE;
}

std::string FormatVersionText(uint16_t vid, uint16_t pid, const uint8_t version[3]) {
    const unsigned index = FindModelIndex(vid, pid);
    char text[96];
    if (index < DEVICE_TABLE_SIZE) {
        std::snprintf(text, sizeof text, "%s (Ver %X.%X%X)", g_DeviceTable[index].name, version[0],
                      version[1], version[2]);
    } else {
        std::snprintf(text, sizeof text, "Unknown Device (Ver %X.%X%X)", version[0], version[1],
                      version[2]);
    }
    return text;
}

std::optional<UsbIds> FindAttachedApplication() {
    for (const HidInterfaceInfo& info : HidBackend().Enumerate(std::nullopt)) {
        if (FindModelIndex(info.vid, info.pid) < DEVICE_TABLE_SIZE)
            return UsbIds{info.vid, info.pid};
    }
    return std::nullopt;
}
