/*
 * Reads facts about hidraw nodes from sysfs and turns them into interface paths. Node names are
 * listed in numeric order. Each node's uevent gives HID_ID vendor and product plus HID_PHYS. The
 * interface number comes from the USB interface above the HID device, or else from HID_PHYS.
 * Report descriptors are parsed only up to their first Collection. CHidrawPathBook keeps a
 * devpath-to-path map under its mutex: RecordPresent seeds it from existing nodes, Arrived adds on
 * "add", Removed takes entries out on "remove", and EventFor picks between them by action.
 */
#include "hid/linux/hidraw_sysfs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "hid/hid_backend.h"

namespace fs = std::filesystem;

namespace {

// Report descriptor item layout: prefix bits 0-1 size (3 means 4 bytes), 2-3 type, 4-7 tag.
constexpr uint8_t ITEM_LONG = 0xFE;
// Item type in prefix bits 2-3.
constexpr int TYPE_MAIN = 0;
constexpr int TYPE_GLOBAL = 1;
constexpr int TYPE_LOCAL = 2;
// Tags are per type: Collection (main), Push (global) and Usage Page (global) reuse small values,
// so a tag only means something together with its type.
constexpr int TAG_MAIN_COLLECTION = 0xA;
constexpr int TAG_GLOBAL_USAGE_PAGE = 0x0;
constexpr int TAG_GLOBAL_PUSH = 0xA;
constexpr int TAG_GLOBAL_POP = 0xB;
constexpr int TAG_LOCAL_USAGE = 0x0;

// Sysfs attributes are small; a report descriptor is at most 4 KiB.
constexpr std::size_t SYSFS_READ_LIMIT = 64 * 1024;

// The cast to unsigned char keeps isspace defined for bytes above 0x7F.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Empty is false, so "hidraw" or "input" with nothing after them is rejected.
bool AllDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The whole trimmed text must be consumed and fit T: "12x" fails, and "0x1A" in base 16 stops at
// 'x' and fails. Overflow yields result_out_of_range and so false.
template <typename T>
bool ParseNumber(std::string_view s, int base, T* out) {
    s = Trim(s);
    if (s.empty())
        return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, base);
    return ec == std::errc() && end == s.data() + s.size();
}

// Parsed into 32 bits and then range-checked, so "10000" is refused instead of wrapping to 0.
bool ParseHex16(std::string_view s, uint16_t* out) {
    uint32_t v = 0;
    if (!ParseNumber(s, 16, &v) || v > 0xFFFF)
        return false;
    *out = static_cast<uint16_t>(v);
    return true;
}

// Empty fields are kept: "a::b" gives {"a","","b"} and "" gives {""}. A substr with npos takes the
// rest.
std::vector<std::string_view> Split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos)
            return parts;
        start = pos + 1;
    }
}

std::optional<std::string> ReadSysfsText(const std::string& path) {
    const auto bytes = ReadSysfsFile(path);
    if (!bytes)
        return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

// The USB interface above a HID device: its number and whether its device has only one.
struct UsbInterface {
    // Stays -1 when bInterfaceNumber is present but not a hex number up to 0xFF; the caller then
    // falls back to HID_PHYS.
    int number = -1;
    bool oneInterface = false;
};

// The HID device's own parent when it is a USB interface (has bInterfaceNumber). A HID
// device further down, e.g. behind a USB-attached Bluetooth controller, is not on that
// interface: its number comes from HID_PHYS instead.
std::optional<UsbInterface> FindUsbInterface(const std::string& hidDeviceLink) {
    std::error_code ec;
    const fs::path device = fs::canonical(hidDeviceLink, ec);
    if (ec || !device.has_relative_path())
        return std::nullopt;
    const fs::path dir = device.parent_path();
    const auto number = ReadSysfsText((dir / "bInterfaceNumber").string());
    if (!number)
        return std::nullopt;
    UsbInterface found;
    unsigned value = 0;
    if (ParseNumber(*number, 16, &value) && value <= 0xFF)
        found.number = static_cast<int>(value);
    unsigned count = 0;
    const auto numInterfaces = ReadSysfsText((dir.parent_path() / "bNumInterfaces").string());
    found.oneInterface = numInterfaces && ParseNumber(*numInterfaces, 10, &count) && count == 1;
    return found;
}

}  // namespace

// Node order: by number ("hidraw2" before "hidraw10"); digits compare by length first.
bool HidrawNodeBefore(const std::string& a, const std::string& b) {
    const std::string_view da = std::string_view(a).substr(6);
    const std::string_view db = std::string_view(b).substr(6);
    if (da.size() != db.size())
        return da.size() < db.size();
    return da < db;
}

bool IsHidrawNodeName(std::string_view name) {
    return name.size() > 6 && name.substr(0, 6) == "hidraw" && AllDigits(name.substr(6));
}

// Walks short items, tracking the global Usage Page with a Push/Pop stack and the first local
// Usage since the last main item. Example: 05 01 09 02 A1 01 is page 1, usage 2, then Collection,
// which returns {1, 2}. A descriptor with no Collection gives nullopt.
std::optional<HidTopLevelUsage> ParseTopLevelUsage(std::span<const uint8_t> d) {
    uint16_t page = 0;
    std::vector<uint16_t> pushedPages;
    // First Usage since the last main item (a plain pair: GCC 12 misreads an optional here).
    bool hasUsage = false;
    uint32_t usage = 0;
    bool extended = false;
    std::size_t i = 0;
    while (i < d.size()) {
        const uint8_t prefix = d[i];
        if (prefix == ITEM_LONG) {
            // Long item: data size, tag, then the data. Never carries a usage.
            if (i + 1 >= d.size())
                return std::nullopt;
            // A long item is prefix, size byte, tag byte and data, hence 3 + size. A skip past the
            // end just ends the loop.
            i += 3 + static_cast<std::size_t>(d[i + 1]);
            continue;
        }
        // Size code 3 means four bytes, not three.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // A truncated item makes the whole descriptor unusable.
        if (i + 1 + size > d.size())
            return std::nullopt;
        uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;
        i += 1 + size;

        if (type == TYPE_MAIN) {
            // The first Collection of a descriptor is necessarily top-level; anything nested
            // or later does not matter.
            if (tag == TAG_MAIN_COLLECTION) {
                HidTopLevelUsage top;
                // A four-byte usage such as 0x000C0001 gives page 0x000C and usage 0x0001,
                // overriding the current Usage Page.
                if (hasUsage && extended) {
                    top.usagePage = static_cast<uint16_t>(usage >> 16);
                    top.usage = static_cast<uint16_t>(usage & 0xFFFF);
                } else {
                    top.usagePage = page;
                    // With no Usage, the Collection gets usage 0 on the current page.
                    top.usage = static_cast<uint16_t>(usage);
                }
                return top;
            }
            // Input, Output, Feature and End Collection items clear the pending usage.
            hasUsage = false;  // local items apply to one main item only
            usage = 0;
        } else if (type == TYPE_GLOBAL) {
            if (tag == TAG_GLOBAL_USAGE_PAGE) {
                page = static_cast<uint16_t>(value);
            } else if (tag == TAG_GLOBAL_PUSH) {
                // Only the page is saved, since no other global state is tracked. A Pop on an
                // empty stack is ignored.
                pushedPages.push_back(page);
            } else if (tag == TAG_GLOBAL_POP && !pushedPages.empty()) {
                page = pushedPages.back();
                pushedPages.pop_back();
            }
        } else if (type == TYPE_LOCAL && tag == TAG_LOCAL_USAGE && !hasUsage) {
            hasUsage = true;
            usage = value;
            extended = size == 4;  // a 4-byte usage carries its page in the high half
        }
    }
    return std::nullopt;
}

std::string ComposeHidPath(const HidNodeIds& ids, std::string_view nodeName) {
    // The interface number is left out of the path when the device has a single interface.
    const int mi = ids.oneInterface ? -1 : ids.interfaceNumber;
    return ComposeInterfacePath({ids.vid, ids.pid}, mi, nodeName);
}

// Takes the text after the last '#', lowercased: "...#HIDRAW3" gives "hidraw3". Anything not of
// the form hidraw plus digits gives nullopt.
std::optional<std::string> NodeNameFromPath(std::string_view path) {
    const std::size_t hash = path.rfind('#');
    if (hash == std::string_view::npos)
        return std::nullopt;
    std::string name(path.substr(hash + 1));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!IsHidrawNodeName(name))
        return std::nullopt;
    return name;
}

// Three colon-separated hex fields; the bus is parsed only as a check. "0003:1234:ABCD" gives vid
// 0x1234 and pid 0xABCD.
bool ParseHidId(std::string_view value, uint16_t* vid, uint16_t* pid) {
    const auto parts = Split(Trim(value), ':');
    uint32_t bus = 0;
    return parts.size() == 3 && ParseNumber(parts[0], 16, &bus) && ParseHex16(parts[1], vid) &&
           ParseHex16(parts[2], pid);
}

// The last '/'-field must be "input" plus digits, in 0-255: ".../input2" gives 2. Any other form
// gives -1.
int InterfaceFromPhys(std::string_view phys) {
    phys = Trim(phys);
    const std::size_t slash = phys.rfind('/');
    if (slash == std::string_view::npos)
        return -1;
    const std::string_view tail = phys.substr(slash + 1);
    if (tail.substr(0, 5) != "input" || !AllDigits(tail.substr(5)))
        return -1;
    unsigned number = 0;
    if (!ParseNumber(tail.substr(5), 10, &number) || number > 0xFF)
        return -1;
    return static_cast<int>(number);
}

// Reads the ids from the devpath's text alone, with no sysfs access. The size check makes the
// index size-4 valid.
std::optional<HidNodeIds> IdsFromDevpath(std::string_view devpath) {
    // ".../<usb interface>/<hid device>/hidraw/hidrawN"
    const auto parts = Split(devpath, '/');
    if (parts.size() < 4 || parts[parts.size() - 2] != "hidraw")
        return std::nullopt;
    // The HID device: "BBBB:VVVV:PPPP.NNNN", each field at least four hex digits.
    const auto fields = Split(parts[parts.size() - 3], ':');
    if (fields.size() != 3)
        return std::nullopt;
    const std::size_t dot = fields[2].find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    HidNodeIds ids;
    uint32_t bus = 0;
    uint32_t seq = 0;
    // Bus and vendor must be exactly four digits, product exactly four before the dot, and the
    // sequence at least four (4 + 1 + 4 = 9).
    if (fields[0].size() != 4 || fields[1].size() != 4 || dot != 4 || fields[2].size() < 9 ||
        !ParseNumber(fields[0], 16, &bus) || !ParseHex16(fields[1], &ids.vid) ||
        !ParseHex16(fields[2].substr(0, dot), &ids.pid) ||
        !ParseNumber(fields[2].substr(dot + 1), 16, &seq)) {
        return std::nullopt;
    }
    // The USB interface above it: "<bus>-<ports>:<configuration>.<interface>".
    const std::string_view usb = parts[parts.size() - 4];
    const std::size_t colon = usb.rfind(':');
    const std::size_t ifDot = usb.rfind('.');
    unsigned number = 0;
    if (colon != std::string_view::npos && ifDot != std::string_view::npos && ifDot > colon &&
        usb.find('-') < colon && AllDigits(usb.substr(colon + 1, ifDot - colon - 1)) &&
        AllDigits(usb.substr(ifDot + 1)) && ParseNumber(usb.substr(ifDot + 1), 10, &number) &&
        number <= 0xFF) {
        ids.interfaceNumber = static_cast<int>(number);
    }
    return ids;
}

// Iteration errors end the listing quietly, and a missing directory yields an empty list.
std::vector<std::string> ListHidrawNodes(const std::string& sysfsRoot) {
    std::vector<std::string> nodes;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(sysfsRoot) / "class" / "hidraw", ec), end;
         !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (IsHidrawNodeName(name))
            nodes.push_back(std::move(name));
    }
    std::sort(nodes.begin(), nodes.end(), HidrawNodeBefore);
    return nodes;
}

// Reads to end of file in 4 KiB chunks, retrying EINTR. An empty file gives an empty vector, not
// nullopt. The limit is checked after each chunk, so up to one chunk beyond 64 KiB is held before
// refusal.
std::optional<std::vector<uint8_t>> ReadSysfsFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::vector<uint8_t> data;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;  // e.g. EISDIR
        }
        if (n == 0)
            break;
        data.insert(data.end(), chunk, chunk + n);
        if (data.size() > SYSFS_READ_LIMIT) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return data;
}

// The last HID_ID line wins, and HID_PHYS may be absent. A missing or malformed HID_ID drops the
// node.
std::optional<HidUevent> ReadHidUevent(const std::string& nodeDir) {
    const auto uevent = ReadSysfsText(nodeDir + "/device/uevent");
    if (!uevent)
        return std::nullopt;
    std::optional<std::string_view> hidId;
    HidUevent out;
    for (std::string_view line : Split(*uevent, '\n')) {
        if (line.substr(0, 7) == "HID_ID=")
            hidId = line.substr(7);
        if (line.substr(0, 9) == "HID_PHYS=")
            out.phys = line.substr(9);
    }
    if (!hidId || !ParseHidId(*hidId, &out.vid, &out.pid))
        return std::nullopt;
    return out;
}

// The USB parent takes precedence. HID_PHYS is used only when that gave no number, and
// oneInterface is set only from the USB parent.
void ReadNodeInterface(const std::string& nodeDir, std::string_view phys, HidNodeIds& ids) {
    if (const auto usb = FindUsbInterface(nodeDir + "/device")) {
        ids.interfaceNumber = usb->number;
        ids.oneInterface = usb->oneInterface;
    }
    if (ids.interfaceNumber < 0)
        ids.interfaceNumber = InterfaceFromPhys(phys);
}

std::optional<HidNodeIds> ReadNodeIds(const std::string& nodeDir, std::optional<UsbIds> only) {
    const auto uevent = ReadHidUevent(nodeDir);
    if (!uevent)
        return std::nullopt;
    // With `only`, a node of another device looks the same as an unreadable one.
    if (only && (only->vid != uevent->vid || only->pid != uevent->pid))
        return std::nullopt;
    HidNodeIds ids;
    ids.vid = uevent->vid;
    ids.pid = uevent->pid;
    ReadNodeInterface(nodeDir, uevent->phys, ids);
    return ids;
}

// The root is resolved first so each node's real path can be made relative to it. For example root
// "/sys" and "/sys/devices/x/hidraw/hidraw0" give devpath "/devices/x/hidraw/hidraw0". Nodes that
// cannot be resolved or composed are skipped.
void CHidrawPathBook::RecordPresent() {
    std::error_code ec;
    const fs::path root = fs::canonical(m_sysfsRoot, ec);
    if (ec)
        return;
    for (const std::string& name : ListHidrawNodes(m_sysfsRoot)) {
        const fs::path nodeDir = fs::path(m_sysfsRoot) / "class" / "hidraw" / name;
        const fs::path real = fs::canonical(nodeDir, ec);
        if (ec)
            continue;
        std::string devpath = "/";
        devpath += real.lexically_relative(root).string();
        Arrived(nodeDir.string(), devpath);
    }
}

std::optional<std::string> CHidrawPathBook::Arrived(const std::string& nodeDir,
                                                    const std::string& devpath) {
    // The uevent is tried first; parsing the devpath's names is the fallback.
    std::optional<HidNodeIds> ids = ReadNodeIds(nodeDir);
    if (!ids)
        ids = IdsFromDevpath(devpath);
    if (!ids)
        return std::nullopt;
    const std::string name = fs::path(devpath).filename().string();
    if (!IsHidrawNodeName(name))
        return std::nullopt;
    std::string path = ComposeHidPath(*ids, name);
    // Paths of HID_MAX_PATH characters or more are refused, as Enumerate does.
    if (path.size() >= HID_MAX_PATH)
        return std::nullopt;
    CMutexLock lock(m_mutex);
    // Keyed by devpath, so a repeated add overwrites the earlier path.
    m_paths[devpath] = path;
    return path;
}

std::optional<std::string> CHidrawPathBook::Removed(const std::string& devpath) {
    {
        CMutexLock lock(m_mutex);
        const auto it = m_paths.find(devpath);
        if (it != m_paths.end()) {
            std::string path = std::move(it->second);
            m_paths.erase(it);
            return path;
        }
    }
    // An unrecorded devpath is rebuilt from its text alone, with the same length limit.
    const auto ids = IdsFromDevpath(devpath);
    const std::string name = fs::path(devpath).filename().string();
    if (!ids || !IsHidrawNodeName(name))
        return std::nullopt;
    std::string path = ComposeHidPath(*ids, name);
    if (path.size() >= HID_MAX_PATH)
        return std::nullopt;
    return path;
}

// Actions other than "add" and "remove" give no event. A removal gives arrival false.
std::optional<HotplugEvent> CHidrawPathBook::EventFor(std::string_view action,
                                                      const std::string& nodeDir,
                                                      const std::string& devpath) {
    std::optional<std::string> path;
    const bool arrival = action == "add";
    if (arrival) {
        path = Arrived(nodeDir, devpath);
    } else if (action == "remove") {
        path = Removed(devpath);
    }
    if (!path)
        return std::nullopt;
    return HotplugEvent{arrival, std::move(*path)};
}
