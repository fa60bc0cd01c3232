// The hidraw backend on a fake sysfs tree: enumeration, the interface CHidIO opens, the
// descriptor kept on the node in use, opening, and the bounds of reads and writes.
#include "hid/linux/hidraw_backend.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_hid_tree.h"
#include "hid/hid_cmd.h"
#include "hid/hid_io.h"
#include "hid/sim/virtual_clock.h"

namespace {

using fake::CFakeHidTree;
using fake::Damage;
using fake::Node;

// The fixture runs the real hidraw backend over a fake tree and installs it and the virtual clock
// as the process-wide backend and clock.
class HidrawBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetHidBackend(&backend);
        SetClock(&clock);
    }
    void TearDown() override {
        SetClock(nullptr);
        SetHidBackend(nullptr);
    }
    std::string DevNode(const std::string& name) const { return tree.Dev() + "/" + name; }

    CFakeHidTree tree;
    // Members are built in declaration order, so the tree exists with its directories before the
    // backend is given its roots.
    CHidrawBackend backend{tree.Sys(), tree.Dev()};
    CVirtualClock clock;
};

// Two keyboards with the same ids, each with a keyboard interface and an ISP interface.
void AddTwoDevicesWithTheSameIds(CFakeHidTree& tree) {
    // Ports 1 and 2 make two USB devices; on each, interface 0 is a keyboard and interface 1 the
    // ISP collection.
    tree.Add(
        {.name = "hidraw0", .descriptor = fake::KEYBOARD_DESCRIPTOR, .port = 1, .usbInterface = 0});
    tree.Add({.name = "hidraw1", .port = 1, .usbInterface = 1});
    tree.Add(
        {.name = "hidraw2", .descriptor = fake::KEYBOARD_DESCRIPTOR, .port = 2, .usbInterface = 0});
    tree.Add({.name = "hidraw3", .port = 2, .usbInterface = 1});
}

// hidraw9 comes before hidraw10, so the order is by node number and not by name text.
TEST_F(HidrawBackendTest, EnumerationListsEveryNodeInNodeNumberOrderWithWhatItRead) {
    tree.Add({.name = "hidraw10", .descriptor = fake::KEYBOARD_DESCRIPTOR, .usbInterface = 0});
    tree.Add({.name = "hidraw9",
              .vid = 0x6B10,
              .pid = 0x3F00,
              .port = 3,
              .usbInterface = 0,
              .usbInterfaces = 1});
    const auto list = backend.Enumerate(std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    // hidraw9's USB device has a single interface, so its path has no MI part; hidraw10's has two,
    // giving MI_00.
    EXPECT_EQ(list[0].path, "HID#VID_6B10&PID_3F00#hidraw9");
    EXPECT_EQ(list[0].vid, 0x6B10);
    EXPECT_EQ(list[0].pid, 0x3F00);
    // Usage page and usage come from the report descriptor: 0xFF00 and 0 for the ISP one, 0x0001
    // and 6 for the keyboard.
    EXPECT_EQ(list[0].usagePage, 0xFF00);
    EXPECT_EQ(list[0].usage, 0);
    EXPECT_EQ(list[0].interfaceNumber, 0);
    EXPECT_EQ(list[1].path, "HID#VID_6C20&PID_1A01&MI_00#hidraw10");
    EXPECT_EQ(list[1].usagePage, 0x0001);
    EXPECT_EQ(list[1].usage, 6);
}

// Only hidraw2 has the requested ids; hidraw0 and hidraw1 differ in vid or pid.
TEST_F(HidrawBackendTest, EnumerationWithIdsListsOnlyTheirNodesAndReadsNoOtherDescriptor) {
    tree.Add({.name = "hidraw0", .vid = 0x6C21, .pid = 0x0B01});
    const std::string foreign = tree.Add({.name = "hidraw1", .vid = 0x6C22, .port = 2});
    tree.Add({.name = "hidraw2", .port = 3});
    // The foreign node's descriptor is a pipe holding a descriptor: reading it would drain
    // the pipe, which is seen here.
    namespace fs = std::filesystem;
    // The devpath ends in hidraw/<name>, so two parent steps reach the HID device directory that
    // holds report_descriptor.
    const std::string descriptor =
        (fs::path(tree.Sys() + foreign).parent_path().parent_path() / "report_descriptor").string();
    ASSERT_TRUE(fs::remove(descriptor));
    ASSERT_EQ(::mkfifo(descriptor.c_str(), 0600), 0);
    // Opened for reading and writing and non-blocking, so the open returns at once and the test
    // holds both ends of the pipe.
    const int pipe = ::open(descriptor.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    const auto& bytes = fake::ISP_DESCRIPTOR;
    ASSERT_EQ(::write(pipe, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

    std::atomic<bool> done{false};
    std::vector<HidInterfaceInfo> list;
    std::thread enumeration([&] {
        list = backend.Enumerate(UsbIds{0x6C20, 0x1A01});
        done = true;
    });
    int unread = static_cast<int>(bytes.size());
    // FIONREAD refreshes the unread count; the loop ends when the enumeration finishes or when
    // something has emptied the pipe.
    while (!done && unread > 0 && ::ioctl(pipe, FIONREAD, &unread) == 0)
        std::this_thread::yield();
    // The count is taken once more before closing, since closing discards what the pipe holds.
    ASSERT_EQ(::ioctl(pipe, FIONREAD, &unread), 0);
    ::close(pipe);  // a reader that took the bytes now meets the end of the pipe
    enumeration.join();
    // All bytes still queued means the enumeration never opened the foreign node's descriptor for
    // reading.
    EXPECT_EQ(unread, static_cast<int>(bytes.size())) << "the foreign descriptor was read";
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path, "HID#VID_6C20&PID_1A01&MI_01#hidraw2");
}

// Of hidraw1 and hidraw3, both usage 0 on equal ids, hidraw1 is opened: the read handle read-only,
// the write handle write-only, both non-blocking, the read one close-on-exec.
TEST_F(HidrawBackendTest, OpenDeviceOpensTheFirstUsageZeroInterfaceOfTwoEqualDevices) {
    AddTwoDevicesWithTheSameIds(tree);
    CHidIO io;
    ASSERT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
    EXPECT_EQ(fake::PathOfDescriptor(io.m_hRead), DevNode("hidraw1"));
    EXPECT_EQ(fake::PathOfDescriptor(io.m_hWrite), DevNode("hidraw1"));
    const int readFlags = ::fcntl(static_cast<int>(io.m_hRead), F_GETFL);
    const int writeFlags = ::fcntl(static_cast<int>(io.m_hWrite), F_GETFL);
    EXPECT_EQ(readFlags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(writeFlags & O_ACCMODE, O_WRONLY);
    EXPECT_TRUE(readFlags & O_NONBLOCK);
    EXPECT_TRUE(writeFlags & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(static_cast<int>(io.m_hRead), F_GETFD) & FD_CLOEXEC);
    io.CloseDevice();
}

// hidraw1 carries a descriptor other than the ISP one, so no node of these ids has usage 0.
TEST_F(HidrawBackendTest, DeviceWithoutUsageZeroInterfaceIsFoundButNotOpened) {
    tree.Add({.name = "hidraw0", .descriptor = fake::KEYBOARD_DESCRIPTOR, .usbInterface = 0});
    tree.Add({.name = "hidraw1",
              .descriptor = {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0xC0},
              .usbInterface = 1});
    CHidCmd cmd;
    EXPECT_EQ(cmd.OpenDevice(0x6C20, 0x1A01), 1);
    EXPECT_EQ(cmd.m_io.m_hRead, INVALID_HID_HANDLE);
    EXPECT_EQ(cmd.m_io.m_hWrite, INVALID_HID_HANDLE);
    // The write has no handle to go to: it fails after its full bound.
    const std::array<uint8_t, HID_PAYLOAD_LEN> packet{0xF0};
    const int64_t t0 = clock.NowMs();
    EXPECT_EQ(cmd.WriteReport(packet.data()), 0);
    EXPECT_EQ(clock.NowMs() - t0, HID_COMPLETION_WAIT_MS);
    cmd.CloseDevice();
    // Presence is judged by ids alone, whatever the interfaces' usages.
    EXPECT_EQ(IsDevicePresent({0x6C20, 0x1A01}), 1);
    EXPECT_EQ(IsDevicePresent({0x6C20, 0x1A02}), 0);
}

// Each kind of uevent damage keeps the node out of the listing entirely, so the undamaged hidraw1
// on port 2 is the only candidate.
TEST_F(HidrawBackendTest, UnreadableUeventLeavesTheNodeOutAndTheMatchingOneIsOpened) {
    for (Damage damage :
         {Damage::NoUevent, Damage::UeventIsDirectory, Damage::UeventWithoutHidId}) {
        CFakeHidTree damaged;
        CHidrawBackend local(damaged.Sys(), damaged.Dev());
        // CHidIO works through the process-wide backend, so the local one is installed for each
        // case.
        SetHidBackend(&local);
        damaged.Add({.name = "hidraw0", .port = 1, .damage = damage});
        damaged.Add({.name = "hidraw1", .port = 2});
        const auto list = local.Enumerate(std::nullopt);
        ASSERT_EQ(list.size(), 1u) << static_cast<int>(damage);
        EXPECT_EQ(list[0].path, "HID#VID_6C20&PID_1A01&MI_01#hidraw1");
        CHidIO io;
        EXPECT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
        EXPECT_EQ(fake::PathOfDescriptor(io.m_hRead), damaged.Dev() + "/hidraw1")
            << static_cast<int>(damage);
        io.CloseDevice();
    }
}

// A descriptor that cannot be read, or is empty, keeps the node listed and the device present, but
// with usage page 0 and UNKNOWN_HID_USAGE it never matches the usage 0 interface to open.
TEST_F(HidrawBackendTest, UnreadableDescriptorKeepsTheDevicePresentButItsNodeIsNeverOpened) {
    struct Row {
        const char* what;
        Damage damage;
        std::vector<uint8_t> descriptor;
    };
    const Row rows[] = {
        {"no descriptor", Damage::NoDescriptor, fake::ISP_DESCRIPTOR},
        {"descriptor is a directory", Damage::DescriptorIsDirectory, fake::ISP_DESCRIPTOR},
        {"empty descriptor", Damage::None, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CFakeHidTree damaged;
        CHidrawBackend local(damaged.Sys(), damaged.Dev());
        SetHidBackend(&local);
        damaged.Add({.name = "hidraw0", .descriptor = row.descriptor, .damage = row.damage});
        const auto list = local.Enumerate(UsbIds{0x6C20, 0x1A01});
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, "HID#VID_6C20&PID_1A01&MI_01#hidraw0");
        EXPECT_EQ(list[0].usagePage, 0);
        EXPECT_EQ(list[0].usage, UNKNOWN_HID_USAGE);
        EXPECT_EQ(IsDevicePresent({0x6C20, 0x1A01}), 1);
        CHidIO io;
        EXPECT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
        EXPECT_EQ(io.m_hRead, INVALID_HID_HANDLE);
        EXPECT_EQ(io.m_hWrite, INVALID_HID_HANDLE);

        // A readable ISP interface of a second device with the same ids is the one opened.
        damaged.Add({.name = "hidraw1", .port = 2});
        // The same CHidIO object searches again and now finds the undamaged node on port 2.
        EXPECT_EQ(io.OpenDevice(0x6C20, 0x1A01), 1);
        EXPECT_EQ(fake::PathOfDescriptor(io.m_hRead), damaged.Dev() + "/hidraw1");
        io.CloseDevice();
    }
    // The local backend is about to go out of scope, so the fixture's is put back.
    SetHidBackend(&backend);
}

// The interface number is bInterfaceNumber of a USB interface that is the HID device's direct
// parent, else the N of an inputN in HID_PHYS, else -1; the MI part is left out when the number is
// -1 or the USB device has one interface.
TEST_F(HidrawBackendTest, InterfaceNumberComesFromTheUsbInterfaceElseFromPhys) {
    const struct {
        const char* what;
        int usbInterface;
        int usbInterfaces;
        const char* phys;
        int number;
        const char* path;
        // Extra directories between the USB interface and the HID device, so that interface is no
        // longer the HID device's own.
        const char* via = "";
    } cases[] = {
        {"usb interface 1 of 2", 1, 2, "", 1, "HID#VID_6C20&PID_1A01&MI_01#hidraw0"},
        {"usb wins over phys", 2, 4, "usb-0000:00:14.0-1/input3", 2,
         "HID#VID_6C20&PID_1A01&MI_02#hidraw0"},
        {"only interface", 0, 1, "", 0, "HID#VID_6C20&PID_1A01#hidraw0"},
        {"no usb parent, phys inputN", -1, 0, "usb-0000:00:14.0-1/input1", 1,
         "HID#VID_6C20&PID_1A01&MI_01#hidraw0"},
        {"no usb parent, no inputN", -1, 0, "aa:bb:cc:dd:ee:ff", -1,
         "HID#VID_6C20&PID_1A01#hidraw0"},
        // The controller's interface is not the HID device's own.
        {"behind a usb bluetooth controller", 0, 2, "aa:bb:cc:dd:ee:ff", -1,
         "HID#VID_6C20&PID_1A01#hidraw0", "bluetooth/hci0/hci0:256"},
        {"behind a usb bluetooth controller, phys inputN", 0, 2, "aa:bb:cc:dd:ee:ff/input3", 3,
         "HID#VID_6C20&PID_1A01&MI_03#hidraw0", "bluetooth/hci0/hci0:256"},
    };
    for (const auto& c : cases) {
        CFakeHidTree local;
        local.Add({.name = "hidraw0",
                   .usbInterface = c.usbInterface,
                   .usbInterfaces = c.usbInterfaces,
                   .phys = c.phys,
                   .via = c.via});
        // A temporary backend per case, over that case's own tree.
        const auto list = CHidrawBackend(local.Sys(), local.Dev()).Enumerate(std::nullopt);
        ASSERT_EQ(list.size(), 1u) << c.what;
        EXPECT_EQ(list[0].interfaceNumber, c.number) << c.what;
        EXPECT_EQ(list[0].path, c.path) << c.what;
    }
}

TEST_F(HidrawBackendTest, PathOfHidMaxPathCharactersIsSkipped) {
    // "HID#VID_6C20&PID_1A01&MI_01#" is 28 characters; the node name makes up the rest.
    const std::string fits = "hidraw" + std::string(259 - 28 - 7, '0') + "1";
    const std::string tooLong = "hidraw" + std::string(260 - 28 - 7, '0') + "2";
    tree.Add({.name = fits, .port = 1});
    tree.Add({.name = tooLong, .port = 2});
    const auto list = backend.Enumerate(std::nullopt);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].path.size(), HID_MAX_PATH - 1);
    EXPECT_EQ(list[0].path.substr(28), fits);
}

// The backend keeps one descriptor open on the node of the latest exchange: repeating an exchange
// adds none, another node takes its place, and it is dropped when an enumeration no longer lists
// the node or when NodeRemoved names that node.
TEST_F(HidrawBackendTest, OneDescriptorStaysOnTheNodeOfTheLastExchangeUntilItGoesAway) {
    AddTwoDevicesWithTheSameIds(tree);
    tree.Add({.name = "hidraw4", .pid = 0x1A02, .port = 4});
    auto exchange = [](uint16_t pid) {
        CHidIO io;
        ASSERT_EQ(io.OpenDevice(0x6C20, pid), 1);
        ASSERT_NE(io.m_hRead, INVALID_HID_HANDLE);
        io.CloseDevice();
    };
    exchange(0x1A01);
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 1);
    exchange(0x1A01);
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 1)
        << "one held descriptor, not one per exchange";

    exchange(0x1A02);
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 0) << "another node took its place";
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw4")), 1);

    const std::string gone = DevNode("hidraw4");
    tree.Remove("hidraw4");
    // A listing by other ids still lets go of the descriptor on a node that has vanished.
    backend.Enumerate(UsbIds{0x6C20, 0x1A01});
    EXPECT_EQ(fake::OpenDescriptorsOn(gone), 0) << "the next enumeration did not list the node";

    exchange(0x1A01);
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 1);
    // The path names hidraw3, not the held hidraw1, so nothing is released.
    backend.NodeRemoved("HID#VID_6C20&PID_1A01&MI_03#hidraw3");
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 1) << "another node's removal";
    backend.NodeRemoved("HID#VID_6C20&PID_1A01&MI_01#hidraw1");
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw1")), 0) << "the monitor reported the removal";
}

// Files of a node are read once per node; the tree's Remove keeps the old class entry's inode
// taken, so a node made again under the same name is a new entry.
TEST_F(HidrawBackendTest, NodeFilesAreReadOnceAndAgainWhenTheNodeIsMadeAgain) {
    tree.Add({.name = "hidraw0", .port = 1});
    tree.Add({.name = "hidraw1", .port = 2});
    ASSERT_EQ(backend.Enumerate(UsbIds{0x6C20, 0x1A01}).size(), 2u);
    // What the files say now is not read again: a node's ids never change while it exists.
    namespace fs = std::filesystem;
    const fs::path uevent = fs::canonical(tree.Sys() + "/class/hidraw/hidraw0/device") / "uevent";
    // The uevent now claims pid 0x1A02, yet the listing by 0x1A01 still holds both nodes because
    // the earlier reading is kept.
    std::ofstream(uevent) << "HID_ID=0003:00006C20:00001A02\n";
    EXPECT_EQ(backend.Enumerate(UsbIds{0x6C20, 0x1A01}).size(), 2u);

    // The device leaves and another one gets its node name: it is read afresh.
    tree.Remove("hidraw0");
    tree.Add({.name = "hidraw0", .pid = 0x1A02, .port = 3});
    const auto list = backend.Enumerate(std::nullopt);
    ASSERT_EQ(list.size(), 2u);
    // The node made again is read afresh and shows the new pid.
    EXPECT_EQ(list[0].path, "HID#VID_6C20&PID_1A02&MI_01#hidraw0");
    EXPECT_EQ(list[1].path, "HID#VID_6C20&PID_1A01&MI_01#hidraw1");
}

// Runs `check` as an unprivileged user where this process is root (root may open anything),
// in a child process; returns what it found wrong ("" when nothing).
std::string AsUnprivilegedUser(const std::function<std::string()>& check) {
    // Without root the current user's permissions already apply, so the check runs in this
    // process.
    if (::geteuid() != 0)
        return check();
    int out[2];
    if (::pipe(out) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    // Supplementary groups go first, then the group ids, then the user ids; after giving up the
    // user id the process could no longer change its groups.
    if (pid == 0) {
        ::close(out[0]);
        std::string wrong = "cannot become an unprivileged user";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            wrong = check();
        }
        // The child reports through the pipe and exits 0 only if the whole message was written;
        // _exit skips atexit handlers and static destructors in the child.
        const ssize_t n = ::write(out[1], wrong.data(), wrong.size());
        ::_exit(n == static_cast<ssize_t>(wrong.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string wrong;
    char chunk[256];
    // The parent closed its write end, so the read loop ends when the child exits and its end
    // closes.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        wrong.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that failed to write or did not exit normally turns into a message instead of an
    // empty result.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? wrong : "the check did not end";
}

// Nodes are root-owned; with mode 0600 an unprivileged user cannot open them, and a full listing
// marks such nodes of vids 0x6C20 and 0x6B10 as denied, but not the 0x1234 node, while a listing
// by ids marks nothing.
TEST_F(HidrawBackendTest, NodeOfTheProductLineThisUserMayNotOpenIsMarkedInFullListings) {
    const struct {
        const char* name;
        uint16_t vid;
        mode_t mode;
        bool denied;
    } nodes[] = {
        {"hidraw0", 0x6C20, 0600, true},   // an application without the rule's access
        {"hidraw1", 0x6B10, 0666, false},  // a loader with it
        {"hidraw2", 0x1234, 0600, false},  // not of the product line: not looked at
    };
    int port = 0;
    for (const auto& n : nodes) {
        tree.Add({.name = n.name, .vid = n.vid, .port = ++port});
        ASSERT_EQ(::chmod(DevNode(n.name).c_str(), n.mode), 0);
    }
    // The tree itself is open to everybody, as sysfs and /dev are.
    ASSERT_EQ(::chmod(std::filesystem::path(tree.Sys()).parent_path().c_str(), 0755), 0);
    const std::string wrong = AsUnprivilegedUser([&] {
        std::string found;
        const auto full = backend.Enumerate(std::nullopt);
        if (full.size() != std::size(nodes))
            return std::string("listed ") + std::to_string(full.size()) + " nodes";
        for (std::size_t i = 0; i < full.size(); ++i) {
            if (full[i].accessDenied != nodes[i].denied)
                found += std::string(nodes[i].name) + " marked wrongly; ";
        }
        const auto only = backend.Enumerate(UsbIds{0x6C20, 0x1A01});
        if (only.size() != 1 || only[0].accessDenied)
            found += "a listing by ids tells access; ";
        return found;
    });
    EXPECT_EQ(wrong, "");
}

// Each path's last part names no hidraw node (a climb out of /dev, another name, nothing), and the
// virtual clock still reads its starting value: no retry sleeps were taken.
TEST_F(HidrawBackendTest, OpenOfAPathThatNamesNoHidrawNodeFailsWithoutTouchingFiles) {
    std::filesystem::create_directories(tree.Dev() + "/x");
    for (const char* path :
         {"HID#VID_6C20&PID_1A01#../x", "HID#VID_6C20&PID_1A01#x", "HID#VID_6C20&PID_1A01#"}) {
        EXPECT_EQ(backend.Open(path, HidAccess::Read), INVALID_HID_HANDLE) << path;
    }
    EXPECT_EQ(clock.NowMs(), 1'000'000);
}

// A node missing from /dev is retried for between 300 and 320 ms of virtual time before Open gives
// up.
TEST_F(HidrawBackendTest, OpenRetriesANodeThatIsNotThereYetForAShortWhile) {
    const int64_t start = clock.NowMs();
    EXPECT_EQ(backend.Open("HID#VID_6C20&PID_1A01#hidraw5", HidAccess::Read), INVALID_HID_HANDLE);
    EXPECT_GE(clock.NowMs() - start, 300);
    EXPECT_LE(clock.NowMs() - start, 320);
}

// A clock whose sleeps run an action once, after a number of them.
class CActingClock final : public IClock {
public:
    // Sleeps only move the clock forward; the action runs once, on the sleep whose count equals
    // m_actAfter.
    int64_t NowMs() override { return m_now; }
    void SleepMs(int64_t ms) override {
        m_now += ms;
        if (++m_sleeps == m_actAfter && m_action)
            m_action();
    }
    int64_t m_now = 0;
    int m_sleeps = 0;
    int m_actAfter = 0;
    std::function<void()> m_action;
};

// The node appears during the third sleep; exactly three sleeps show Open succeeded on the next
// try with no further wait.
TEST_F(HidrawBackendTest, OpenSucceedsWhenAccessIsGrantedDuringTheRetries) {
    CActingClock acting;
    acting.m_actAfter = 3;
    acting.m_action = [&] { tree.Add({.name = "hidraw6"}); };
    SetClock(&acting);
    const HidHandle h = backend.Open("HID#VID_6C20&PID_1A01&MI_01#hidraw6", HidAccess::Write);
    EXPECT_NE(h, INVALID_HID_HANDLE);
    EXPECT_EQ(acting.m_sleeps, 3);
    backend.Close(h);
}

TEST_F(HidrawBackendTest, OpenDoesNotRetryOtherFailures) {
    tree.Add({.name = "hidraw0"});
    ASSERT_TRUE(tree.MakeDevFifo("hidraw0"));  // write-only, non-blocking, no reader: ENXIO
    EXPECT_EQ(backend.Open("HID#VID_6C20&PID_1A01&MI_01#hidraw0", HidAccess::Write),
              INVALID_HID_HANDLE);
    // No time passed: ENXIO is not one of the failures Open retries.
    EXPECT_EQ(clock.NowMs(), 1'000'000);
}

// Read and write bounds, on FIFOs and socket pairs standing in for the device.
class HidrawIoTest : public HidrawBackendTest {
protected:
    // hidraw0's /dev node becomes a FIFO, which a non-blocking read-only open accepts with no
    // writer present.
    void SetUp() override {
        HidrawBackendTest::SetUp();
        tree.Add({.name = "hidraw0"});
        ASSERT_TRUE(tree.MakeDevFifo("hidraw0"));
    }
    HidHandle OpenRead() { return backend.Open(path, HidAccess::Read); }
    const std::string path = "HID#VID_6C20&PID_1A01&MI_01#hidraw0";
    // Room for the report id byte and a 64-byte report.
    std::array<uint8_t, 65> buf{};
};

TEST_F(HidrawIoTest, ReadTimesOutWhenNoReportArrives) {
    const HidHandle h = OpenRead();
    ASSERT_NE(h, INVALID_HID_HANDLE);
    const HidResult r = backend.Read(h, buf, 20);
    EXPECT_EQ(r.status, HidStatus::Timeout);
    EXPECT_EQ(r.bytes, 0u);
    backend.Close(h);
}

TEST_F(HidrawIoTest, ReadStoresTheReportAfterReportIdZero) {
    const HidHandle h = OpenRead();
    ASSERT_NE(h, INVALID_HID_HANDLE);
    // A non-blocking write-only open of a FIFO only succeeds once a reader exists, which OpenRead
    // provided.
    const int device = ::open(DevNode("hidraw0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device, 0);
    std::array<uint8_t, 64> reply;
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(0xF0 + i);
    ASSERT_EQ(::write(device, reply.data(), reply.size()), 64);
    buf.fill(0xEE);
    const HidResult r = backend.Read(h, buf, 20);
    EXPECT_EQ(r.status, HidStatus::Ok);
    // The device side wrote 64 bytes; the backend puts a zero report id in front, making 65.
    EXPECT_EQ(r.bytes, 65u);
    EXPECT_EQ(buf[0], 0);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buf.begin() + 1));
    ::close(device);
    backend.Close(h);
}

TEST_F(HidrawIoTest, ReadFailsWhenTheDeviceHangsUp) {
    const HidHandle h = OpenRead();
    ASSERT_NE(h, INVALID_HID_HANDLE);
    ::close(::open(DevNode("hidraw0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const HidResult r = backend.Read(h, buf, 20);
    EXPECT_EQ(r.status, HidStatus::Error);
    EXPECT_EQ(r.error, ENODEV);
    backend.Close(h);
}

TEST_F(HidrawIoTest, ExchangeThatFindsTheDeviceHungUpReleasesTheHeldDescriptor) {
    const HidHandle h = OpenRead();
    ASSERT_NE(h, INVALID_HID_HANDLE);
    // Two descriptors are open on the node: the handle and the one the backend holds.
    ASSERT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw0")), 2) << "the handle and the held one";
    ::close(::open(DevNode("hidraw0").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(backend.Read(h, buf, 20).error, ENODEV);
    backend.Close(h);
    // Meeting ENODEV is enough for the backend to let go of its held descriptor by the time the
    // handle is closed.
    EXPECT_EQ(fake::OpenDescriptorsOn(DevNode("hidraw0")), 0)
        << "no removal event came, the node is not held on";
}

TEST_F(HidrawIoTest, ReadThatReturnsNothingIsAnError) {
    // A read of zero bytes from a readable file is reported as an error with a non-zero code.
    tree.Add({.name = "hidraw1"});  // an empty regular file: readable, zero bytes
    const HidHandle h = backend.Open("HID#VID_6C20&PID_1A01&MI_01#hidraw1", HidAccess::Read);
    ASSERT_NE(h, INVALID_HID_HANDLE);
    const HidResult r = backend.Read(h, buf, 20);
    EXPECT_EQ(r.status, HidStatus::Error);
    EXPECT_EQ(r.bytes, 0u);
    EXPECT_NE(r.error, 0);
    backend.Close(h);
}

TEST_F(HidrawIoTest, ReadAndWriteOnAnInvalidHandleFail) {
    EXPECT_EQ(backend.Read(INVALID_HID_HANDLE, buf, 20).status, HidStatus::Error);
    EXPECT_EQ(backend.Write(INVALID_HID_HANDLE, buf, 20).status, HidStatus::Error);
    backend.Cancel(INVALID_HID_HANDLE);
    backend.Close(INVALID_HID_HANDLE);
}

TEST_F(HidrawIoTest, WriteOnAReadOnlyHandleFailsWithItsError) {
    // A directory opened read-only, so writing to it fails with EBADF.
    const int file = ::open((tree.Sys() + "/class").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const HidResult r = backend.Write(file, buf, 20);
    EXPECT_EQ(r.status, HidStatus::Error);
    EXPECT_EQ(r.error, EBADF);
    ::close(file);
}

class HidrawWriteTest : public HidrawBackendTest {
protected:
    void SetUp() override {
        HidrawBackendTest::SetUp();
        std::signal(SIGPIPE, SIG_IGN);  // a failing case must not end the whole run
        // pair[0] is the host side given to the backend as a handle; pair[1] stands in for the
        // device.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        for (std::size_t i = 0; i < report.size(); ++i)
            report[i] = static_cast<uint8_t>(i);
    }
    void TearDown() override {
        if (pair[0] >= 0)
            ::close(pair[0]);
        ::close(pair[1]);
        HidrawBackendTest::TearDown();
    }
    // Fills the host side until the device side takes nothing more; returns the bytes queued.
    std::size_t Fill() {
        // Non-blocking for the fill only, so writes stop when the socket is full; large chunks
        // first, then single bytes to take the last room, and the old flags are restored so a
        // blocking test stays blocking.
        const int flags = ::fcntl(pair[0], F_GETFL);
        ::fcntl(pair[0], F_SETFL, flags | O_NONBLOCK);
        std::vector<uint8_t> junk(4096, 0xAA);
        std::size_t queued = 0;
        for (std::size_t size : {junk.size(), std::size_t{1}}) {
            for (;;) {
                const ssize_t n = ::write(pair[0], junk.data(), size);
                if (n <= 0)
                    break;
                queued += static_cast<std::size_t>(n);
            }
        }
        ::fcntl(pair[0], F_SETFL, flags);
        return queued;
    }
    // Reads everything the host side sent: `queued` filler bytes and then the report.
    std::vector<uint8_t> DrainAfter(std::size_t queued) {
        std::vector<uint8_t> got;
        std::vector<uint8_t> chunk(8192);
        // Each wait is capped at two seconds, so a report that never arrives ends the drain
        // instead of hanging the test.
        while (got.size() < queued + report.size()) {
            pollfd p{pair[1], POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                break;  // only a broken write leaves this waiting
            const ssize_t n = ::read(pair[1], chunk.data(), chunk.size());
            if (n <= 0)
                break;
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        }
        // std::min keeps the start in range when fewer bytes than the filler arrived.
        return std::vector<uint8_t>(got.begin() + std::min(got.size(), queued), got.end());
    }
    int pair[2] = {-1, -1};
    // Byte i holds i, so a reordered or cut report shows in the comparison.
    std::array<uint8_t, 65> report{};
};

TEST_F(HidrawWriteTest, WriteSendsTheWholeReport) {
    const HidResult r = backend.Write(pair[0], report, 20);
    EXPECT_EQ(r.status, HidStatus::Ok);
    EXPECT_EQ(r.bytes, 65u);
    EXPECT_EQ(DrainAfter(0), std::vector<uint8_t>(report.begin(), report.end()));
}

// Threads of this process named as the backend names its writer.
std::vector<std::string> WriterThreads() {
    std::vector<std::string> tids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "hidraw-writer")
            tids.push_back(task.path().filename().string());
    }
    return tids;
}

// Three writes in a row must all be made by one and the same writer thread, which must remain the
// only one.
TEST_F(HidrawWriteTest, EveryWriteGoesThroughTheSameWriterThread) {
    std::vector<std::string> first;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(backend.Write(pair[0], report, 20).status, HidStatus::Ok);
        ASSERT_EQ(DrainAfter(0).size(), report.size());
        const std::vector<std::string> writers = WriterThreads();
        ASSERT_EQ(writers.size(), 1u) << "write " << i;
        if (i == 0)
            first = writers;
        EXPECT_EQ(writers, first) << "write " << i << " was made by another thread";
    }
}

// The handle is non-blocking and the socket full, so the write cannot proceed and ends as a
// timeout with ETIMEDOUT.
TEST_F(HidrawWriteTest, WriteOnANonBlockingHandleTimesOutWhileTheDeviceTakesNothing) {
    ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    ASSERT_GT(Fill(), 0u);
    const HidResult r = backend.Write(pair[0], report, 20);
    EXPECT_EQ(r.status, HidStatus::Timeout);
    EXPECT_EQ(r.error, ETIMEDOUT);
}

// The write blocks inside the kernel, yet the backend returns at its 20 ms bound while the writer
// thread stays blocked.
TEST_F(HidrawWriteTest, WriteThatBlocksInTheKernelTimesOutAtTheCallersBound) {
    const std::size_t queued = Fill();  // the handle stays blocking: write() itself blocks
    const HidResult r = backend.Write(pair[0], report, 20);
    EXPECT_EQ(r.status, HidStatus::Timeout);
    // The caller closes its handle at once; the blocked write still completes intact.
    backend.Close(pair[0]);
    // Marked closed so TearDown does not close the descriptor a second time.
    pair[0] = -1;
    // Reading the filler frees room, which lets the blocked write finish; the report must follow
    // the filler in full.
    EXPECT_EQ(DrainAfter(queued), std::vector<uint8_t>(report.begin(), report.end()));
}

}  // namespace
