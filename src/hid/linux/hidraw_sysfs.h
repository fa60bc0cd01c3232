// What the hidraw backend and the udev monitor learn about a hidraw node from sysfs, and
// the Windows-form interface path both of them compose from it. Plain functions over a
// sysfs root given by the caller, so tests run them on a fake tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "hid/hotplug.h"
#include "platform/mutex.h"

// The top-level collection of a report descriptor.
struct HidTopLevelUsage {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
};

// Usage page and usage of the first top-level collection: the first Usage item since the
// previous main item, on the usage page in effect at the Collection item (or the page in
// the high half of a 4-byte extended usage). Long items are skipped. nullopt when the
// descriptor ends (or is truncated) before any top-level collection.
std::optional<HidTopLevelUsage> ParseTopLevelUsage(std::span<const uint8_t> descriptor);

// What a path is composed from.
struct HidNodeIds {
    uint16_t vid = 0;
    uint16_t pid = 0;
    int interfaceNumber = -1;   // USB interface number; -1 when unknown
    bool oneInterface = false;  // the USB device has a single interface (no "&MI_" then)
};

// "HID#VID_6C20&PID_1A01&MI_01#hidraw3". "&MI_" is left out when the number is unknown or
// the device has one interface, as Windows does.
std::string ComposeHidPath(const HidNodeIds& ids, std::string_view nodeName);

// The node name that ends a composed path ("hidraw3"), lower-cased, or nullopt when the
// last field is not "hidraw" followed by digits (so a path can never name another file).
std::optional<std::string> NodeNameFromPath(std::string_view path);

// The value of HID_ID in a uevent ("0003:00006C20:00001A01"): VID and PID.
bool ParseHidId(std::string_view value, uint16_t* vid, uint16_t* pid);

// The interface number that ends a HID_PHYS value ("usb-0000:00:14.0-1/input1" -> 1), or -1.
int InterfaceFromPhys(std::string_view phys);

// Ids from a hidraw device path as the kernel reports it with an event
// ("/devices/.../1-1:1.1/0003:6C20:1A01.0005/hidraw/hidraw3"): VID and PID from the HID
// device's name, the interface number from the USB interface's name. Used when sysfs no
// longer holds the node (a removal). The interface count is unknown there: a known
// interface number is always composed in.
std::optional<HidNodeIds> IdsFromDevpath(std::string_view devpath);

// Present hidraw node names under <sysfsRoot>/class/hidraw, in node-number order.
std::vector<std::string> ListHidrawNodes(const std::string& sysfsRoot);

// "hidraw" followed by digits; node-number order of two such names.
bool IsHidrawNodeName(std::string_view name);
bool HidrawNodeBefore(const std::string& a, const std::string& b);

// What a node's uevent says: VID, PID and HID_PHYS.
struct HidUevent {
    uint16_t vid = 0;
    uint16_t pid = 0;
    std::string phys;
};
// <nodeDir>/device/uevent; nullopt when it cannot be read or has no valid HID_ID.
std::optional<HidUevent> ReadHidUevent(const std::string& nodeDir);
// The interface number and count of `ids` (see ReadNodeIds), from the USB interface above the
// node's HID device, else from `phys`.
void ReadNodeInterface(const std::string& nodeDir, std::string_view phys, HidNodeIds& ids);

// Reads a sysfs file whole. nullopt when it cannot be read (missing, a directory, ...).
std::optional<std::vector<uint8_t>> ReadSysfsFile(const std::string& path);

// VID and PID from <nodeDir>/device/uevent (HID_ID), the interface number from the HID
// device's parent when that is a USB interface (bInterfaceNumber) or else from HID_PHYS,
// and whether that USB device has one interface (bNumInterfaces). nullopt when the uevent cannot be
// read or has no valid HID_ID. With `only`, a node with other ids yields nullopt before the
// interface is looked up.
std::optional<HidNodeIds> ReadNodeIds(const std::string& nodeDir,
                                      std::optional<UsbIds> only = std::nullopt);

// Remembers the path composed for each arriving node so that its removal, when sysfs no
// longer has the node, reports the same path. Thread-safe.
class CHidrawPathBook {
public:
    explicit CHidrawPathBook(std::string sysfsRoot) : m_sysfsRoot(std::move(sysfsRoot)) {}

    // Records every node present now (devices plugged in before monitoring began).
    void RecordPresent();

    // The path of a node that arrived: `nodeDir` its sysfs directory, `devpath` its
    // kernel path (the key). nullopt when no path can be composed or it is too long.
    std::optional<std::string> Arrived(const std::string& nodeDir, const std::string& devpath)
        EXCLUDES(m_mutex);

    // The path of a node that was removed: the one recorded at its arrival, else composed
    // from the devpath alone. nullopt when neither works.
    std::optional<std::string> Removed(const std::string& devpath) EXCLUDES(m_mutex);

    // The event for a udev action on a hidraw node: "add" and "remove" give an arrival or a
    // removal; other actions, and nodes without a composable path, give nullopt.
    std::optional<HotplugEvent> EventFor(std::string_view action, const std::string& nodeDir,
                                         const std::string& devpath);

private:
    std::string m_sysfsRoot;
    CMutex m_mutex;
    std::map<std::string, std::string> m_paths GUARDED_BY(m_mutex);  // devpath -> composed path
};
