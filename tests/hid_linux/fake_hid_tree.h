// A fake sysfs and /dev in a temporary directory, laid out as the kernel lays out hidraw
// nodes: class links into /sys/devices, a `device` link from each node to its HID device,
// the HID device under a USB interface (or under a virtual parent), and /dev files. Free of
// the test framework, so the benchmarks build the same tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fake {

// A vendor collection with usage 0 and 64-byte reports: the ISP interface.
inline const std::vector<uint8_t> ISP_DESCRIPTOR = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x00,        // Usage (0)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40, 0x09, 0x00, 0x81, 0x02,  // Input
    0x09, 0x00, 0x91, 0x02,                                                        // Output
    0xC0,                                                                          // End Collection
};

// A boot keyboard collection: usage page 1, usage 6.
inline const std::vector<uint8_t> KEYBOARD_DESCRIPTOR = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7,
    0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0xC0,
};

enum class Damage {
    None,
    NoUevent,
    UeventIsDirectory,
    UeventWithoutHidId,
    NoDescriptor,
    DescriptorIsDirectory,
};

struct Node {
    std::string name;  // "hidraw3"
    uint16_t vid = 0x6C20;
    uint16_t pid = 0x1A01;
    std::vector<uint8_t> descriptor = ISP_DESCRIPTOR;
    int port = 1;           // USB port: interfaces with the same port share a USB device
    int usbInterface = 1;   // -1: the HID device has no USB parent
    int usbInterfaces = 2;  // bNumInterfaces of the USB device
    std::string phys = {};  // HID_PHYS; empty: "usb-0000:00:14.0-<port>/input<usbInterface>"
    // Directories between the USB interface and the HID device (e.g. a Bluetooth host
    // controller); empty: the HID device sits right on the interface.
    std::string via = {};
    Damage damage = Damage::None;
};

class CFakeHidTree {
public:
    CFakeHidTree() {
        char tmpl[] = "/tmp/hidraw-tree-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (!dir) {
            std::perror("mkdtemp");
            std::abort();
        }
        m_root = dir;
        std::filesystem::create_directories(Sys() + "/class/hidraw");
        std::filesystem::create_directories(Sys() + "/devices");
        std::filesystem::create_directories(Dev());
    }
    ~CFakeHidTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    CFakeHidTree(const CFakeHidTree&) = delete;
    CFakeHidTree& operator=(const CFakeHidTree&) = delete;

    std::string Sys() const { return m_root + "/sys"; }
    std::string Dev() const { return m_root + "/dev"; }

    // Adds the node with a regular file as its /dev node. Returns its kernel devpath.
    std::string Add(const Node& node) {
        namespace fs = std::filesystem;
        char hidName[32];
        std::snprintf(hidName, sizeof hidName, "0003:%04X:%04X.%04X", node.vid, node.pid, ++m_seq);
        std::string parent;
        if (node.usbInterface >= 0) {
            const std::string usbDevice =
                "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(node.port);
            Write(Sys() + usbDevice + "/bNumInterfaces", Printf("%2d\n", node.usbInterfaces));
            parent = usbDevice + "/1-" + std::to_string(node.port) + ":1." +
                     std::to_string(node.usbInterface);
            Write(Sys() + parent + "/bInterfaceNumber", Printf("%02x\n", node.usbInterface));
            if (!node.via.empty())
                parent += "/" + node.via;
        } else {
            parent = "/devices/virtual/misc/uhid";
        }
        const std::string hid = parent + "/" + hidName;
        const std::string devpath = hid + "/hidraw/" + node.name;
        fs::create_directories(Sys() + devpath);
        fs::create_directory_symlink("../..", Sys() + devpath + "/device");
        fs::create_directory_symlink(Sys() + devpath, Sys() + "/class/hidraw/" + node.name);

        const std::string phys = !node.phys.empty()
                                     ? node.phys
                                     : "usb-0000:00:14.0-" + std::to_string(node.port) + "/input" +
                                           std::to_string(std::max(node.usbInterface, 0));
        std::string uevent = "DRIVER=hid-generic\n";
        if (node.damage != Damage::UeventWithoutHidId) {
            uevent += Printf("HID_ID=0003:%08X:%08X\n", node.vid, node.pid);
        }
        uevent += "HID_NAME=Orvik test device\nHID_PHYS=" + phys + "\nHID_UNIQ=\n";
        if (node.damage == Damage::UeventIsDirectory) {
            fs::create_directory(Sys() + hid + "/uevent");
        } else if (node.damage != Damage::NoUevent) {
            Write(Sys() + hid + "/uevent", uevent);
        }
        if (node.damage == Damage::DescriptorIsDirectory) {
            fs::create_directory(Sys() + hid + "/report_descriptor");
        } else if (node.damage != Damage::NoDescriptor) {
            Write(Sys() + hid + "/report_descriptor",
                  std::string(node.descriptor.begin(), node.descriptor.end()));
        }
        Write(Dev() + "/" + node.name, "");
        return devpath;
    }

    // The node leaves sysfs and /dev, as on unplugging. Sysfs never gives a new entry the
    // inode number of a removed one; the file system here might, so the removed class entry
    // is kept aside (its inode stays taken) rather than deleted.
    void Remove(const std::string& name) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path real = fs::canonical(Sys() + "/class/hidraw/" + name, ec);
        fs::create_directories(m_root + "/removed", ec);
        fs::rename(Sys() + "/class/hidraw/" + name,
                   m_root + "/removed/" + name + "." + std::to_string(++m_removed), ec);
        if (!ec)
            fs::remove_all(real.parent_path().parent_path(), ec);
        fs::remove(Dev() + "/" + name, ec);
    }

    // Replaces the /dev file of a node with a FIFO.
    bool MakeDevFifo(const std::string& name) {
        const std::string path = Dev() + "/" + name;
        std::filesystem::remove(path);
        return ::mkfifo(path.c_str(), 0600) == 0;
    }

private:
    template <typename... Args>
    static std::string Printf(const char* format, Args... args) {
        char buf[64];
        std::snprintf(buf, sizeof buf, format, args...);
        return buf;
    }
    static void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string m_root;
    int m_seq = 0;
    int m_removed = 0;
};

// How many of this process's descriptors are open on `path`.
inline int OpenDescriptorsOn(const std::string& path) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path)
            ++count;
    }
    return count;
}

// The file a descriptor is open on ("" when none).
inline std::string PathOfDescriptor(long fd) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

}  // namespace fake
