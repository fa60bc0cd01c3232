/*
 * Tests the classification of device paths as they arrive or go away. ClassifyArrival takes one
 * path, the update file's vid and pid, and an InterfaceMarks object that carries across calls
 * which of the target's interfaces have arrived. It returns an ArrivalKind (a loader identity, a
 * partial or complete target, or None) and a postStop flag. IsLoaderRemoval answers only whether a
 * removed path belongs to a loader. Paths are built in the lower-case form the system reports,
 * with or without an interface number.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/detect.h"

namespace {

constexpr UsbIds K61{0x6C20, 0x1A01};  // counted by interfaces 0 and 1
// The cases show that FOUR_INTERFACE_PID completes only once interfaces 0 to 3 have all arrived,
// while WHOLE_DEVICE_PID is recognised by its ids alone.
constexpr UsbIds FOUR{0x6C20, FOUR_INTERFACE_PID};
constexpr UsbIds WHOLE{0x6C20, WHOLE_DEVICE_PID};

// A device path as the system reports it: lower case, with the interface number when given.
std::string Path(UsbIds ids, int interfaceNumber = -1) {
    // 160 bytes hold either form: %04x of 16-bit ids and %02d of the interface number keep the
    // text well within it.
    char text[160];
    if (interfaceNumber < 0) {
        std::snprintf(text, sizeof text,
                      "\\\\?\\hid#vid_%04x&pid_%04x#7&1c2d3e&0&0000#"
                      "{4d1e55b2-f16f-11cf-88cb-001111000030}",
                      ids.vid, ids.pid);
    } else {
        std::snprintf(text, sizeof text,
                      "\\\\?\\hid#vid_%04x&pid_%04x&mi_%02d#8&2a3b4c&0&0000#"
                      "{4d1e55b2-f16f-11cf-88cb-001111000030}",
                      ids.vid, ids.pid, interfaceNumber);
    }
    return text;
}

// One arriving path and the classification expected for it; postStop defaults to false.
struct Step {
    std::string path;
    ArrivalKind kind;
    bool postStop = false;
};

// Arrivals fed in order through one InterfaceMarks, so later steps see the marks earlier ones
// left.
struct ArrivalCase {
    const char* name;
    UsbIds file;
    std::vector<Step> steps;
};

using K = ArrivalKind;

// The cases set the rules. A two-interface target completes once both 0 and 1 have arrived in
// either order; a repeat counts once, and completion clears the marks and sets postStop. A
// four-interface target needs all four and completes without postStop. A whole-device target
// completes on every arrival of its ids. A path containing a loader pattern is that loader even
// beside a target pattern, and marks nothing.
TEST(ClassifyArrival, FollowsTheTargetsInterfacesAcrossArrivals) {
    const ArrivalCase cases[] = {
        {"interface 1 before 0 completes on 0",
         K61,
         {{Path(K61, 1), K::TargetPartial}, {Path(K61, 0), K::TargetComplete, true}}},
        {"interface 0 twice does not complete",
         K61,
         {{Path(K61, 0), K::TargetPartial},
          {Path(K61, 0), K::TargetPartial},
          {Path(K61, 1), K::TargetComplete, true}}},
        {"completion clears the marks",
         K61,
         {{Path(K61, 0), K::TargetPartial},
          {Path(K61, 1), K::TargetComplete, true},
          {Path(K61, 1), K::TargetPartial},
          {Path(K61, 0), K::TargetComplete, true}}},
        {"a two-interface target ignores interfaces 2 and 3 and its whole-device path",
         K61,
         {{Path(K61, 2), K::None}, {Path(K61, 3), K::None}, {Path(K61), K::None}}},
        {"another model's interfaces mark nothing",
         K61,
         {{Path({0x6C20, 0x1A02}, 0), K::None},
          {Path({0x6C21, 0x1A01}, 1), K::None},
          {Path(K61, 0), K::TargetPartial}}},
        {"four interfaces complete on the last missing one without a stop",
         FOUR,
         {{Path(FOUR, 2), K::TargetPartial},
          {Path(FOUR, 0), K::TargetPartial},
          {Path(FOUR, 3), K::TargetPartial},
          {Path(FOUR, 1), K::TargetComplete, false},
          {Path(FOUR, 0), K::TargetPartial}}},
        {"four-interface target is not complete with 0 and 1 alone",
         FOUR,
         {{Path(FOUR, 0), K::TargetPartial}, {Path(FOUR, 1), K::TargetPartial}}},
        {"whole device is recognised by its ids alone, every time",
         WHOLE,
         {{Path(WHOLE), K::TargetComplete, true},
          {Path(WHOLE, 1), K::TargetComplete, true},
          {Path({0x6C20, 0x1A01}), K::None}}},
        {"loaders are recognised in lower case",
         K61,
         {{Path(LOADER_IDENTITY_A, 0), K::LoaderA},
          {Path(LOADER_IDENTITY_B), K::LoaderB},
          {Path(LOADER_IDENTITY_C), K::LoaderC},
          {Path(LOADER_IDENTITY_D, 1), K::LoaderD}}},
        {"a path with a loader and an application pattern is a loader",
         K61,
         {{Path(LOADER_IDENTITY_C) + Path(K61, 0), K::LoaderC},
          {Path(K61, 1) + Path(LOADER_IDENTITY_B), K::LoaderB},
          {Path(K61, 1), K::TargetPartial}}},  // the loader path marked nothing
        {"unrelated paths change nothing",
         K61,
         {{"\\\\?\\hid#vid_046d&pid_c52b&mi_00#x", K::None},
          {"", K::None},
          {Path(K61, 0), K::TargetPartial}}},
    };
    for (const ArrivalCase& c : cases) {
        // Fresh marks per case, so no case inherits another's interfaces.
        InterfaceMarks marks;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const ArrivalResult r = ClassifyArrival(step.path, c.file.vid, c.file.pid, marks);
            EXPECT_EQ(r.kind, step.kind) << c.name << ", step " << i;
            EXPECT_EQ(r.postStop, step.postStop) << c.name << ", step " << i;
        }
    }
}

// Marks are four flags indexed by interface number. They persist across partial arrivals and are
// all reset to false when the last missing one arrives.
TEST(ClassifyArrival, KeepsMarksUntilTheSetIsComplete) {
    InterfaceMarks marks;
    ClassifyArrival(Path(FOUR, 3), FOUR.vid, FOUR.pid, marks);
    ClassifyArrival(Path(FOUR, 1), FOUR.vid, FOUR.pid, marks);
    EXPECT_EQ(marks.seen, (std::array<bool, 4>{false, true, false, true}));
    ClassifyArrival(Path(FOUR, 0), FOUR.vid, FOUR.pid, marks);
    ClassifyArrival(Path(FOUR, 2), FOUR.vid, FOUR.pid, marks);
    EXPECT_EQ(marks.seen, (std::array<bool, 4>{}));
}

// Only the four loader identities count as removals. A vid of one identity with another's pid does
// not, nor does an application or empty path.
TEST(IsLoaderRemoval, RecognisesEveryLoaderIdentityAndNothingElse) {
    struct {
        std::string path;
        bool loader;
    } const cases[] = {
        {Path(LOADER_IDENTITY_A, 0), true},
        {Path(LOADER_IDENTITY_B), true},
        {Path(LOADER_IDENTITY_C), true},  // a removed loader of any family is gone
        {Path(LOADER_IDENTITY_D), true},
        {Path(K61, 1), false},
        {Path({LOADER_IDENTITY_B.vid, LOADER_IDENTITY_D.pid}), false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsLoaderRemoval(c.path), c.loader) << c.path;
    }
}

}  // namespace
