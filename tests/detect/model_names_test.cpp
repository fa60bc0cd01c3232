/*
 * Checks the device-model lookup and the texts built from it. FindModelIndex maps a VID:PID pair
 * to its index in g_DeviceTable, or to a value at or past DEVICE_TABLE_SIZE when no entry has
 * both. ModelName and FormatVersionText turn an index or a pair into display text. Several tests
 * run lookups one after another, so a result cannot come from an earlier hit.
 */
#include <gtest/gtest.h>

#include <string>

#include "detect/detect.h"

namespace {

// Each entry's own pair must give back that entry's index. If two entries shared a pair, the later
// one would come back as the earlier index and fail here.
TEST(FindModelIndex, FindsEveryTableEntryAtItsOwnIndex) {
    for (unsigned i = 0; i < DEVICE_TABLE_SIZE; ++i) {
        const DeviceModel& model = g_DeviceTable[i];
        EXPECT_EQ(FindModelIndex(model.vid, model.pid), i) << "entry " << i;
    }
}

TEST(FindModelIndex, ReportsPairsInNoGroupAsUnknown) {
    // Any result at or past DEVICE_TABLE_SIZE means unknown, so the check is a lower bound rather
    // than one exact value.
    const UsbIds unknown[] = {
        {0x1234, 0x5678},
        {0x0000, 0x0000},
        {g_DeviceTable[0].vid, 0xFFFF},                 // a known VID alone is not enough
        {g_DeviceTable[44].vid, g_DeviceTable[0].pid},  // VID and PID of different entries
    };
    for (const UsbIds& ids : unknown) {
        EXPECT_GE(FindModelIndex(ids.vid, ids.pid), DEVICE_TABLE_SIZE)
            << std::hex << ids.vid << ":" << ids.pid;
    }
}

// Each known hit is followed at once by an unknown pair, and that pair must still be reported as
// unknown rather than as the entry just found.
TEST(FindModelIndex, ForgetsEarlierHitsWhenLookingUpAnUnknownPair) {
    const unsigned hits[] = {0, 6, 17, 30};  // one from each group
    for (unsigned hit : hits) {
        ASSERT_EQ(FindModelIndex(g_DeviceTable[hit].vid, g_DeviceTable[hit].pid), hit);
        EXPECT_GE(FindModelIndex(0x1234, 0x5678), DEVICE_TABLE_SIZE) << "after entry " << hit;
    }
}

// Entries 40 and 18 are looked up after entry 3 has already been found, and each must still come
// back at its own index.
TEST(FindModelIndex, FindsThirdGroupEntriesAfterAnEarlierHit) {
    ASSERT_EQ(FindModelIndex(g_DeviceTable[3].vid, g_DeviceTable[3].pid), 3u);
    EXPECT_EQ(FindModelIndex(g_DeviceTable[40].vid, g_DeviceTable[40].pid), 40u);
    EXPECT_EQ(FindModelIndex(g_DeviceTable[18].vid, g_DeviceTable[18].pid), 18u);
}

// Two entries with different PIDs map to the same text, so a name alone does not single out one
// table entry.
TEST(ModelName, ShowsEntriesTwoAndSixUnderOneName) {
    EXPECT_STREQ(ModelName(2), ModelName(6));
    EXPECT_NE(g_DeviceTable[2].pid, g_DeviceTable[6].pid);
}

// Both the first index past the table and the largest unsigned value fall back to the same text.
TEST(ModelName, NamesAnIndexOutsideTheTableAsUnknownDevice) {
    EXPECT_STREQ(ModelName(DEVICE_TABLE_SIZE), "Unknown Device");
    EXPECT_STREQ(ModelName(0xFFFFFFFFu), "Unknown Device");
}

struct VersionCase {
    uint16_t vid, pid;
    uint8_t version[3];
    std::string expected;
};

// The major byte and each minor byte are written in upper-case hex without padding, and the two
// minors are joined. {1, 0x10, 0} gives 1, 10 and 0, so Ver 1.100, while {1, 0, 5} gives Ver 1.05.
// A pair in no entry still gets its version after Unknown Device.
TEST(FormatVersionText, WritesTheMajorByteThenBothMinorBytesWithoutLeadingZeros) {
    const std::string k61 = g_DeviceTable[0].name;
    const std::string last = g_DeviceTable[44].name;
    const VersionCase cases[] = {
        {0x6C20, 0x1A01, {1, 0, 5}, k61 + " (Ver 1.05)"},
        {0x6C20, 0x1A01, {1, 0x10, 0}, k61 + " (Ver 1.100)"},
        {0x6C20, 0x1A01, {0, 0, 0}, k61 + " (Ver 0.00)"},
        {0x6C20, 0x1A01, {2, 0x1A, 3}, k61 + " (Ver 2.1A3)"},
        {0x6C20, 0x1A01, {0xFF, 0xFF, 0xFF}, k61 + " (Ver FF.FFFF)"},
        {g_DeviceTable[44].vid, g_DeviceTable[44].pid, {3, 2, 1}, last + " (Ver 3.21)"},
        {0x1234, 0x5678, {1, 0, 5}, "Unknown Device (Ver 1.05)"},
        {0x1234, 0x5678, {0, 0, 0}, "Unknown Device (Ver 0.00)"},
    };
    for (const VersionCase& c : cases) {
        EXPECT_EQ(FormatVersionText(c.vid, c.pid, c.version), c.expected);
    }
}

// Pairs the longest model name with the widest version text, FF.FFFF, so that any length limit on
// the result would show up as a cut name.
TEST(FormatVersionText, KeepsTheLongestModelNameWhole) {
    std::size_t longest = 0;
    for (unsigned i = 0; i < DEVICE_TABLE_SIZE; ++i) {
        if (std::string(ModelName(i)).size() > std::string(ModelName(longest)).size())
            longest = i;
    }
    const uint8_t version[3] = {0xFF, 0xFF, 0xFF};
    EXPECT_EQ(FormatVersionText(g_DeviceTable[longest].vid, g_DeviceTable[longest].pid, version),
              std::string(ModelName(longest)) + " (Ver FF.FFFF)");
}

}  // namespace
