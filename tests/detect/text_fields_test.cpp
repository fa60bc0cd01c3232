#include <gtest/gtest.h>

#include <string>

#include "detect/detect.h"

namespace {

struct PathCase {
    const char* path;
    const char* expected;
};

TEST(FileVersionFromPath, SplitsTheSecondUnderscoreFieldAfterTwoCharacters) {
    const PathCase cases[] = {
        {"K61_0108_release.suf", "01.08"},
        {"/fw/K61_5_a.suf", "5."},
        {"A_123456_B.suf", "12.3456"},
        {"K61_01_x.suf", "01."},
        {"K61_0108.suf", "01.08.suf"},  // one underscore: everything after it
        {"/tmp/firmware.suf", "."},     // no underscore
        {"K61__0108.suf", "."},         // empty field between two underscores
        {"K61_", "."},
        {"", "."},
        {"/tmp/my_dir/K61_0105.suf", "di.r/K61"},  // an underscore in a folder name counts
        {"C:\\Firmware Files\\K61_0203_x.suf", "02.03"},
        // Characters, not bytes: a multi-byte character is never cut in half.
        {"K61_\xC3\xA9"
         "08_x.suf",
         "\xC3\xA9"
         "0.8"},  // U+00E9 first
        {"K61_0\xE2\x82\xAC"
         "8_x.suf",
         "0\xE2\x82\xAC.8"},                                                  // U+20AC second
        {"K61_\xF0\x9F\x94\xA5\xC3\xA9_x.suf", "\xF0\x9F\x94\xA5\xC3\xA9."},  // 4 + 2 bytes
        {"K61_\xC3\xA9_x.suf", "\xC3\xA9."},  // one character of two bytes
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(FileVersionFromPath(c.path), c.expected) << c.path;
    }
}

struct HexCase {
    const char* text;
    uint16_t expected;
};

TEST(ParseHexId, ParsesLikeTheUnsignedBase16Conversion) {
    const HexCase cases[] = {
        {"7f", 0x7F},       {"0x7F", 0x7F},
        {"0X7f", 0x7F},     {"6C20", 0x6C20},
        {"0x1a01", 0x1A01}, {"", 0},
        {"zz", 0},          {"0x", 0},           // a prefix without digits is the number 0
        {"0xg1", 0},        {"1A01zz", 0x1A01},  // stops at the first character that is not a digit
        {"12 34", 0x12},    {"  \t6c20", 0x6C20},  // leading blanks are skipped
        {"+10", 0x10},      {"-1", 0xFFFF},        // a minus sign wraps in 32 bits
        {"-0x10", 0xFFF0},
    };
    for (const HexCase& c : cases) {
        EXPECT_EQ(ParseHexId(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ParseHexId, KeepsTheLowSixteenBitsOfLongerNumbers) {
    const HexCase cases[] = {
        {"12345", 0x2345},      {"0x12345", 0x2345}, {"FFFF1A01", 0x1A01},
        {"123456789", 0xFFFF},  // beyond 32 bits saturates before the low half is taken
        {"-123456789", 0xFFFF},
    };
    for (const HexCase& c : cases) {
        EXPECT_EQ(ParseHexId(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
