#include "cli/sim_options.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SimulateOptions, EmptyTextGivesTheConsoleDefaults) {
    const SimulateParseResult r = ParseSimulateOptions("");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_FALSE(r.options.vid);
    EXPECT_FALSE(r.options.pid);
    EXPECT_EQ(r.options.config.family, 3);
    EXPECT_FALSE(r.options.config.startInLoader);
    EXPECT_FALSE(r.options.config.ldromHoldsLoader);
    EXPECT_EQ(r.options.config.version, (std::array<uint8_t, 3>{1, 0, 0}));
    EXPECT_EQ(r.options.config.latencyMs, 2);
    EXPECT_EQ(r.options.config.fault.kind, SimFault::Kind::None);
    EXPECT_LT(r.options.config.replugMs, 0);
    EXPECT_EQ(r.options.eventDelayMs, 0);
}

TEST(SimulateOptions, ReadsEveryKey) {
    const SimulateParseResult r = ParseSimulateOptions(
        "vid=0x6c21,pid=B205,family=7,mode=loader,ldrom=loader,version=01.02.0A,latency=0ms,"
        "fault=status0@12,replug=1500ms,eventlag=60");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.vid, 0x6C21);
    EXPECT_EQ(r.options.pid, 0xB205);
    EXPECT_EQ(r.options.config.family, 7);
    EXPECT_TRUE(r.options.config.startInLoader);
    EXPECT_TRUE(r.options.config.ldromHoldsLoader);
    EXPECT_EQ(r.options.config.version, (std::array<uint8_t, 3>{0x01, 0x02, 0x0A}));
    EXPECT_EQ(r.options.config.latencyMs, 0);
    EXPECT_EQ(r.options.config.fault.kind, SimFault::Kind::Status0);
    EXPECT_EQ(r.options.config.fault.atExchange, 12);
    EXPECT_EQ(r.options.config.replugMs, 1500);
    EXPECT_EQ(r.options.eventDelayMs, 60);
}

TEST(SimulateOptions, MapsEachFaultNameToItsKind) {
    const struct {
        const char* text;
        SimFault::Kind kind;
        int at;
    } cases[] = {
        {"fault=none", SimFault::Kind::None, 0},
        {"fault=noreply@1", SimFault::Kind::NoReply, 1},
        {"fault=badecho@300", SimFault::Kind::BadEcho, 300},
        {"fault=status0@2", SimFault::Kind::Status0, 2},
        {"fault=short@9", SimFault::Kind::ShortReply, 9},
        {"fault=unplug@40", SimFault::Kind::Unplug, 40},
    };
    for (const auto& c : cases) {
        const SimulateParseResult r = ParseSimulateOptions(c.text);
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(r.options.config.fault.kind, c.kind) << c.text;
        EXPECT_EQ(r.options.config.fault.atExchange, c.at) << c.text;
    }
}

TEST(SimulateOptions, LatencyMayOmitItsUnit) {
    const SimulateParseResult r = ParseSimulateOptions("latency=15");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.config.latencyMs, 15);
}

TEST(SimulateOptions, RefusesUnknownKeysAndBadValues) {
    const struct {
        const char* text;
        const char* errorPart;
    } cases[] = {
        {"colour=red", "unknown key 'colour'"},
        {"family", "expected KEY=VALUE"},
        {"=3", "expected KEY=VALUE"},
        {"family=3,", "expected KEY=VALUE"},
        {"family=4", "for family"},
        {"family=33", "for family"},
        {"mode=bootloader", "for mode"},
        {"ldrom=full", "for ldrom"},
        {"vid=", "for vid"},
        {"vid=12345", "for vid"},
        {"pid=0xZZ", "for pid"},
        {"version=1.2", "for version"},
        {"version=01.02.100", "for version"},
        {"version=01.02.0x", "for version"},
        {"version=01..02", "for version"},
        {"latency=2s", "for latency"},
        {"latency=-1ms", "for latency"},
        {"latency=1001ms", "for latency"},
        {"latency=ms", "for latency"},
        {"replug=60001ms", "for replug"},
        {"eventlag=-5", "for eventlag"},
        {"fault=badecho", "for fault"},
        {"fault=badecho@0", "for fault"},
        {"fault=badecho@x", "for fault"},
        {"fault=melt@3", "for fault"},
        {"fault=noreply@3@4", "for fault"},
        {"family=5,family=6", "given twice"},
    };
    for (const auto& c : cases) {
        const SimulateParseResult r = ParseSimulateOptions(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.text << ": " << r.error;
    }
}

TEST(SimulateOptions, IdsComeFromTheKeysThenTheFileThenTheDefaults) {
    const UsbIds file{0x6C22, 0x0707};
    SimulateOptions none = ParseSimulateOptions("").options;
    EXPECT_EQ(ResolveSimDevice(none, file).vid, 0x6C22);
    EXPECT_EQ(ResolveSimDevice(none, file).pid, 0x0707);

    SimulateOptions pidOnly = ParseSimulateOptions("pid=1a02").options;
    EXPECT_EQ(ResolveSimDevice(pidOnly, file).vid, 0x6C22);
    EXPECT_EQ(ResolveSimDevice(pidOnly, file).pid, 0x1A02);

    const SimDeviceConfig defaults;
    EXPECT_EQ(ResolveSimDevice(none, std::nullopt).vid, defaults.vid);
    EXPECT_EQ(ResolveSimDevice(none, std::nullopt).pid, defaults.pid);
}

}  // namespace
