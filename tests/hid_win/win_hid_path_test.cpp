// The interface number as the backend reads it from the paths the system gives.
#include "hid/win/win_hid_path.h"

#include <gtest/gtest.h>

namespace {

TEST(InterfaceNumberFromPath, ReadsTwoHexDigitsAfterMiInAnyCase) {
    const struct {
        const char* path;
        int expected;
    } cases[] = {
        {R"(\\?\hid#vid_6c20&pid_1a01&mi_01#8&2b1e0c5a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         1},
        {R"(\\?\HID#VID_6C20&PID_D410&MI_03#8&1F&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         3},
        {R"(\\?\hid#vid_6c20&pid_d410&Mi_0a&col01#8&1f&0&0000#{guid})", 10},
        {"HID#VID_6C20&PID_1A01&MI_00#x", 0},
        // A one-interface device has no &MI_.
        {R"(\\?\hid#vid_6c20&pid_b205#7&3a0e2f1&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
         -1},
        {"", -1},
        {"HID#VID_6C20&PID_1A01&MI_", -1},   // cut short after the key
        {"HID#VID_6C20&PID_1A01&MI_1", -1},  // one digit only
        {"HID#VID_6C20&PID_1A01&MI_G1#x", -1},
        {"HID#VID_6C20&PID_1A01MI_01#x", -1},  // no ampersand: not the key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(InterfaceNumberFromPath(c.path), c.expected);
    }
}

}  // namespace
