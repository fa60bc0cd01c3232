// Report descriptor parsing, the path composer and the values read from sysfs and events.
#include "hid/linux/hidraw_sysfs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_hid_tree.h"

namespace {

// One parsing case: `what` labels failures, `descriptor` is the raw input, and `usagePage` and
// `usage` are checked only when `found` is true.
struct DescriptorCase {
    const char* what;
    std::vector<uint8_t> descriptor;
    bool found;
    uint16_t usagePage;
    uint16_t usage;
};

// Value-parameterised fixture: the test below runs once for each DescriptorCase in the
// instantiation that follows it.
class TopLevelUsage : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(TopLevelUsage, IsTheFirstCollectionsUsageOnItsPage) {
    const DescriptorCase& c = GetParam();
    const auto top = ParseTopLevelUsage(c.descriptor);
    // ASSERT ends the case when presence differs, so the dereferences below never touch an empty
    // optional.
    ASSERT_EQ(top.has_value(), c.found) << c.what;
    // Cases expected to fail carry zeros for page and usage, and those zeros are never compared.
    if (!c.found)
        return;
    EXPECT_EQ(top->usagePage, c.usagePage) << c.what;
    EXPECT_EQ(top->usage, c.usage) << c.what;
}

// Only the first top-level collection counts: "several top-level collections" expects the first
// one's 0x0001/6, and "nested collection" expects the outer 0x0001/2. An extended usage's own page
// wins over the page set before it. A long item's payload is skipped as data. The last four cases
// expect no result for input without a collection, truncated input or empty input.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, TopLevelUsage,
    ::testing::Values(
        DescriptorCase{"vendor usage 0", fake::ISP_DESCRIPTOR, true, 0xFF00, 0},
        DescriptorCase{"keyboard", fake::KEYBOARD_DESCRIPTOR, true, 0x0001, 6},
        DescriptorCase{"usage before its usage page",
                       {0x09, 0x02, 0x05, 0x01, 0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       2},
        DescriptorCase{"two-byte usage",
                       {0x06, 0x00, 0xFF, 0x0A, 0x01, 0x02, 0xA1, 0x01, 0xC0},
                       true,
                       0xFF00,
                       0x0201},
        DescriptorCase{"extended usage carries its own page",
                       {0x05, 0x0C, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       6},
        DescriptorCase{"the first of several usages",
                       {0x05, 0x01, 0x09, 0x06, 0x09, 0x02, 0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       6},
        DescriptorCase{"nested collection with another usage",
                       {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09,
                        0x09, 0x07, 0xA1, 0x02, 0xC0, 0xC0, 0xC0},
                       true,
                       0x0001,
                       2},
        DescriptorCase{"several top-level collections",
                       {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xC0, 0x06, 0x00, 0xFF, 0x09, 0x00,
                        0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       6},
        DescriptorCase{"long item holding bytes that look like a collection",
                       {0xFE, 0x04, 0x10, 0x09, 0x05, 0xA1, 0x01, 0x06, 0x00, 0xFF, 0x09, 0x00,
                        0xA1, 0x01, 0xC0},
                       true,
                       0xFF00,
                       0},
        DescriptorCase{"usage consumed by an earlier main item",
                       {0x05, 0x01, 0x09, 0x05, 0x81, 0x02, 0x09, 0x06, 0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       6},
        DescriptorCase{
            "collection without a usage", {0x06, 0x00, 0xFF, 0xA1, 0x01, 0xC0}, true, 0xFF00, 0},
        DescriptorCase{"page restored by pop",
                       {0x05, 0x01, 0xA4, 0x05, 0x0C, 0xB4, 0x09, 0x06, 0xA1, 0x01, 0xC0},
                       true,
                       0x0001,
                       6},
        DescriptorCase{"no collection", {0x05, 0x01, 0x09, 0x06}, false, 0, 0},
        DescriptorCase{"item cut short", {0x05, 0x01, 0x0A, 0x06}, false, 0, 0},
        DescriptorCase{
            "long item running past the end", {0xFE, 0x10, 0x10, 0xA1, 0x01}, false, 0, 0},
        DescriptorCase{"empty", {}, false, 0, 0}));

// Each id group is {vid, pid, interface, one-interface flag}. MI_01 appears only for interface 1
// of a multi-interface device; a single-interface device or interface -1 gives no MI_ part. Hex is
// written upper case and padded to four digits: 0x6b10 becomes 6B10 and 0x00AB becomes 00AB.
TEST(HidPathComposer, WritesTheInterfaceOnlyForAKnownNumberOfAMultiInterfaceDevice) {
    EXPECT_EQ(ComposeHidPath({0x6C20, 0x1A01, 1, false}, "hidraw3"),
              "HID#VID_6C20&PID_1A01&MI_01#hidraw3");
    EXPECT_EQ(ComposeHidPath({0x6b10, 0x3f00, 0, true}, "hidraw0"),
              "HID#VID_6B10&PID_3F00#hidraw0");
    EXPECT_EQ(ComposeHidPath({0x6C22, 0x00AB, -1, false}, "hidraw12"),
              "HID#VID_6C22&PID_00AB#hidraw12");
}

// The segment after the last '#' must be "hidraw" followed only by digits. The prefix matches in
// any case and comes back lower case, so HIDRAW17 gives hidraw17. Traversal, missing digits,
// trailing letters, a slash, a bare node name and empty input all give nothing.
TEST(HidPathComposer, NodeNameIsReadBackOnlyWhenItIsAHidrawNode) {
    const struct {
        const char* path;
        const char* node;  // nullptr: rejected
    } cases[] = {
        {"HID#VID_6C20&PID_1A01&MI_01#hidraw3", "hidraw3"},
        {"HID#VID_6C20&PID_1A01&MI_01#HIDRAW17", "hidraw17"},
        {"HID#VID_6C20&PID_1A01#../../etc/passwd", nullptr},
        {"HID#VID_6C20&PID_1A01#hidraw", nullptr},
        {"HID#VID_6C20&PID_1A01#hidraw3x", nullptr},
        {"HID#VID_6C20&PID_1A01#hidraw/3", nullptr},
        {"hidraw3", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const auto node = NodeNameFromPath(c.path);
        if (c.node) {
            EXPECT_EQ(node, std::optional<std::string>(c.node)) << c.path;
        } else {
            EXPECT_FALSE(node) << c.path;
        }
    }
}

// The ids are the second and third colon-separated hex fields. Each may have eight digits but must
// fit 16 bits, so 00016C20 fails. A trailing newline, as in sysfs files, is accepted. A missing,
// extra or empty field, or a non-hex digit, fails.
TEST(HidUevent, HidIdGivesVidAndPidAndRejectsMalformedValues) {
    uint16_t vid = 0;
    uint16_t pid = 0;
    ASSERT_TRUE(ParseHidId("0003:00006C20:00001A01", &vid, &pid));
    EXPECT_EQ(vid, 0x6C20);
    EXPECT_EQ(pid, 0x1A01);
    ASSERT_TRUE(ParseHidId("0005:00006b10:00003f00\n", &vid, &pid));
    EXPECT_EQ(vid, 0x6B10);
    EXPECT_EQ(pid, 0x3F00);
    for (const char* bad : {"", "0003:00006C20", "0003:00016C20:00001A01", "0003:6C2G:1A01",
                            "0003:6C20:1A01:0001", "0003::1A01"}) {
        EXPECT_FALSE(ParseHidId(bad, &vid, &pid)) << bad;
    }
}

// The interface is the number after "input", which must end the value apart from a trailing
// newline. No digits, trailing letters, no "input" at all, or empty input give -1.
TEST(HidUevent, PhysGivesTheInterfaceNumberAfterInput) {
    EXPECT_EQ(InterfaceFromPhys("usb-0000:00:14.0-1/input1"), 1);
    EXPECT_EQ(InterfaceFromPhys("usb-0000:00:14.0-1.4.2/input3\n"), 3);
    EXPECT_EQ(InterfaceFromPhys("usb-0000:00:14.0-1/input"), -1);
    EXPECT_EQ(InterfaceFromPhys("usb-0000:00:14.0-1/input1x"), -1);
    EXPECT_EQ(InterfaceFromPhys("aa:bb:cc:dd:ee:ff"), -1);
    EXPECT_EQ(InterfaceFromPhys(""), -1);
}

// Vid and pid come from the HID device component 0003:6C21:0B07.000A, and interface 3 from the USB
// interface component 1-4.2:1.3, after its dot.
TEST(HidDevpath, GivesIdsFromTheHidDeviceAndTheInterfaceFromTheUsbInterface) {
    const auto usb = IdsFromDevpath(
        "/devices/pci0000:00/0000:00:14.0/usb1/1-4/1-4.2/1-4.2:1.3/0003:6C21:0B07.000A/hidraw/"
        "hidraw5");
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->vid, 0x6C21);
    EXPECT_EQ(usb->pid, 0x0B07);
    EXPECT_EQ(usb->interfaceNumber, 3);
    EXPECT_FALSE(usb->oneInterface);

    // A uhid device has a HID component but no USB interface, so the ids are found and the
    // interface is -1.
    const auto virt =
        IdsFromDevpath("/devices/virtual/misc/uhid/0003:6B10:3F00.0001/hidraw/hidraw0");
    ASSERT_TRUE(virt);
    EXPECT_EQ(virt->vid, 0x6B10);
    EXPECT_EQ(virt->pid, 0x3F00);
    EXPECT_EQ(virt->interfaceNumber, -1);

    // These three fail: a path without a HID device component, a path whose hidraw node has no HID
    // component above it, and a HID device path ending in an input node rather than a hidraw node.
    EXPECT_FALSE(IdsFromDevpath("/devices/virtual/misc/hidraw/hidraw0"));
    EXPECT_FALSE(IdsFromDevpath("/devices/pci0000:00/0000:00:14.0/hidraw/hidraw0"));
    EXPECT_FALSE(IdsFromDevpath("/devices/virtual/misc/uhid/0003:6B10:3F00.0001/input/input9"));
}

// The order is numeric, not lexical: hidraw10 comes after hidraw2 although "hidraw10" sorts before
// it as text.
TEST(HidrawNodes, AreListedInNodeNumberOrder) {
    fake::CFakeHidTree tree;
    for (const char* name : {"hidraw10", "hidraw2", "hidraw0", "hidraw1"}) {
        tree.Add({.name = name, .port = static_cast<int>(std::string(name).size())});
    }
    EXPECT_EQ(ListHidrawNodes(tree.Sys()),
              (std::vector<std::string>{"hidraw0", "hidraw1", "hidraw2", "hidraw10"}));
}

// A sysfs root without class/hidraw gives an empty list, not an error.
TEST(HidrawNodes, MissingClassDirectoryListsNothing) {
    EXPECT_TRUE(ListHidrawNodes("/nonexistent-sysfs-root").empty());
}

// Members initialise in declaration order, so tree exists before book reads tree.Sys(); both work
// on the same fake sysfs root.
class HidrawPathBook : public ::testing::Test {
protected:
    // A node's entry under class/hidraw, the directory argument that EventFor takes along with the
    // action and the devpath.
    std::string NodeDir(const std::string& name) { return tree.Sys() + "/class/hidraw/" + name; }
    fake::CFakeHidTree tree;
    CHidrawPathBook book{tree.Sys()};
};

// The removal comes after the node has left the tree, so its path must be the one recorded at
// arrival. The node has a single USB interface, and the expected path has no MI_ part.
TEST_F(HidrawPathBook, RemovalReportsThePathComposedAtArrival) {
    const std::string devpath =
        tree.Add({.name = "hidraw4", .usbInterface = 0, .usbInterfaces = 1});
    const auto arrival = book.EventFor("add", NodeDir("hidraw4"), devpath);
    ASSERT_TRUE(arrival);
    EXPECT_TRUE(arrival->arrival);
    EXPECT_EQ(arrival->path, "HID#VID_6C20&PID_1A01#hidraw4");

    tree.Remove("hidraw4");
    const auto removal = book.EventFor("remove", NodeDir("hidraw4"), devpath);
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->arrival);
    EXPECT_EQ(removal->path, arrival->path);
}

// RecordPresent notes the nodes already in the tree, so Removed can answer after a node vanishes
// even though no arrival event was ever seen for it.
TEST_F(HidrawPathBook, NodesPresentBeforeMonitoringAreRemovedUnderTheirPaths) {
    const std::string devpath =
        tree.Add({.name = "hidraw1", .usbInterface = 0, .usbInterfaces = 1});
    book.RecordPresent();
    tree.Remove("hidraw1");
    const auto removal = book.Removed(devpath);
    ASSERT_TRUE(removal);
    EXPECT_EQ(*removal, "HID#VID_6C20&PID_1A01#hidraw1");
}

// With no record and no node in sysfs, the path comes from the devpath alone: 6C22/0C01 from the
// HID component and MI_01 from interface 1-2:1.1.
TEST_F(HidrawPathBook, RemovalOfAnUnrecordedNodeIsComposedFromItsDevpath) {
    const auto removal = book.EventFor(
        "remove", NodeDir("hidraw7"),
        "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.1/0003:6C22:0C01.0003/hidraw/hidraw7");
    ASSERT_TRUE(removal);
    EXPECT_FALSE(removal->arrival);
    EXPECT_EQ(removal->path, "HID#VID_6C22&PID_0C01&MI_01#hidraw7");
}

// Actions other than add and remove, here change and bind, give no event even for a present node.
TEST_F(HidrawPathBook, OtherActionsGiveNoEvent) {
    const std::string devpath = tree.Add({.name = "hidraw2"});
    EXPECT_FALSE(book.EventFor("change", NodeDir("hidraw2"), devpath));
    EXPECT_FALSE(book.EventFor("bind", NodeDir("hidraw2"), devpath));
}

}  // namespace
