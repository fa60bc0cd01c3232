/*
 * Lists the attached HID interfaces that belong to a known device, meaning a loader identity of
 * some chip family or an application in the device table, grouped by ids. The interfaces are first
 * collected in the backend's enumeration order, with each group placed where its first interface
 * was seen. Each group then prints a header line and its paths indented below it. A loader's
 * header names its identity and family. An application's header comes from a version exchange
 * through `device`, whose current ids are overwritten for that exchange. The return value is the
 * number of groups printed.
 */
#include "cli/device_list.h"

#include <string>
#include <utility>
#include <vector>

#include "detect/detect.h"
#include "hid/hid_backend.h"

namespace {

// After an interface this user may not open.
constexpr const char* NO_PERMISSION_MARK =
    "  (no permission: install /lib/udev/rules.d/70-orvik-update.rules)";

// The chip family whose loader enumerates under these ids, or nullptr.
const ChipFamilyInfo* FindLoader(const CDeviceUpdate& device, UsbIds ids) {
    // The family's loader ids come from device.TargetIds, so which ids count as a loader is
    // decided by the device object; the first family in CHIP_FAMILIES order that matches wins.
    for (const ChipFamilyInfo& family : CHIP_FAMILIES) {
        if (device.TargetIds(family.loader) == ids)
            return &family;
    }
    return nullptr;
}

}  // namespace

int ListKnownDevices(CDeviceUpdate& device, std::FILE* out) {
    // Group the interfaces by ids, keeping the enumeration order of the first of each.
    std::vector<std::pair<UsbIds, std::vector<std::string>>> devices;
    for (const HidInterfaceInfo& info : HidBackend().Enumerate(std::nullopt)) {
        const UsbIds ids{info.vid, info.pid};
        // Interfaces that are neither a loader nor in the device table are dropped here, so every
        // application group below has a valid table index.
        if (!FindLoader(device, ids) && FindModelIndex(ids.vid, ids.pid) >= DEVICE_TABLE_SIZE)
            continue;
        // Linear search by ids keeps the groups in first-seen order.
        auto it = devices.begin();
        while (it != devices.end() && !(it->first == ids))
            ++it;
        if (it == devices.end()) {
            devices.push_back({ids, {}});
            // Re-pointed at the new last element because push_back may have reallocated and
            // invalidated the old iterator.
            it = devices.end() - 1;
        }
        it->second.push_back(info.accessDenied ? info.path + NO_PERMISSION_MARK : info.path);
    }

    for (const auto& [ids, paths] : devices) {
        // snprintf truncates a longer header to 159 characters plus the terminator.
        char head[160];
        if (const ChipFamilyInfo* family = FindLoader(device, ids)) {
            std::snprintf(head, sizeof head, "%04X:%04X  loader  identity %s (chip family %d)",
                          ids.vid, ids.pid, LoaderIdentityName(family->loader), family->Code());
        } else {
            // The version exchange addresses the device object's current ids, so they are set to
            // this group's ids before asking.
            device.m_usDevVID = ids.vid;
            device.m_usDevPID = ids.pid;
            uint8_t version[3] = {0, 0, 0};
            // Only a return of exactly 1 counts as a read version; anything else falls back to the
            // table's model name, which is always valid because of the filter above.
            const bool known = device.IspGetVersion(MakeVersionPacket(), version) == 1;
            const std::string text =
                known ? FormatVersionText(ids.vid, ids.pid, version)
                      : std::string(ModelName(FindModelIndex(ids.vid, ids.pid))) +
                            " (version not readable)";
            std::snprintf(head, sizeof head, "%04X:%04X  application  %s", ids.vid, ids.pid,
                          text.c_str());
        }
        std::fprintf(out, "%s\n", head);
        for (const std::string& path : paths)
            std::fprintf(out, "    %s\n", path.c_str());
    }
    if (devices.empty())
        std::fprintf(out, "No known device is attached.\n");
    // Flushed so the listing appears even if the caller exits or writes to another stream next.
    std::fflush(out);
    return static_cast<int>(devices.size());
}
