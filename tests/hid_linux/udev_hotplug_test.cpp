// The udev monitor's life cycle.
#include "hid/linux/udev_hotplug.h"

#include <gtest/gtest.h>

namespace {

TEST(UdevHotplugSource, StartsOnceStopsAndStartsAgain) {
    CUdevHotplugSource source;
    ASSERT_TRUE(source.Start([](const HotplugEvent&) {}));
    EXPECT_FALSE(source.Start([](const HotplugEvent&) {})) << "delivery already runs";
    source.Stop();
    source.Stop();
    EXPECT_TRUE(source.Start([](const HotplugEvent&) {}));
}

}  // namespace
