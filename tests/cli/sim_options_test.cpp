/*
 * Tests the parsing of the --simulate text, a comma-separated list of KEY=VALUE pairs, into a
 * simulated device and run settings. ParseSimulateOptions gives either options or an error text.
 * ResolveSimDevice then picks the device's USB ids from the keys, the update file or the defaults.
 * AttachSimState ties the run to a state file, creating the device on a first run and checking
 * later keys against it. The tests check the defaults, each key's accepted forms, the error
 * wording for bad input, and how a stored device overrides or refuses later keys.
 */
#include "cli/sim_options.h"

#include <gtest/gtest.h>

#include <string>

#include "firmware/temp_dir.h"
#include "hid/sim/sim_state_file.h"

namespace {

// An empty text is valid. No ids are forced, so vid and pid stay empty. The device is family 3 and
// starts in its application with version 1.0.0 and 2 ms latency. It has no fault, a negative
// replug time (as replug=never gives) and no event delay.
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

// Shows each accepted form. Vid and pid are hex, with or without 0x and in either case. Version is
// three two-digit hex fields, so 0A reads as 10. Latency takes a ms suffix, and fault is
// NAME@EXCHANGE.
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

// Each fault name maps to its kind, and the number after @ becomes atExchange; "none" takes no
// number and gives 0.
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
        {"fault=powercut@7", SimFault::Kind::PowerCut, 7},
        {"fault=kill@2268", SimFault::Kind::Kill, 2268},
    };
    for (const auto& c : cases) {
        const SimulateParseResult r = ParseSimulateOptions(c.text);
        ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
        EXPECT_EQ(r.options.config.fault.kind, c.kind) << c.text;
        EXPECT_EQ(r.options.config.fault.atExchange, c.at) << c.text;
    }
}

// A bare number for latency is read as milliseconds.
TEST(SimulateOptions, LatencyMayOmitItsUnit) {
    const SimulateParseResult r = ParseSimulateOptions("latency=15");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.config.latencyMs, 15);
}

// Every bad text must fail with an error that names the key or the reason. The cases set the
// limits. Family refuses 4 and 33, and vid refuses five hex digits. Version needs three fields of
// two hex digits each. Latency refuses 1001 ms, seconds and negatives, and replug refuses 60001
// ms. A fault needs a known name and one number of at least 1. A trailing comma leaves an empty
// pair, seed refuses -1 and 2^32, and no key may appear twice.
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
        {"replug=later", "for replug"},
        {"seed=-1", "for seed"},
        {"seed=4294967296", "for seed"},
        {"state=", "for state"},
        {"fault=powercut@0", "for fault"},
    };
    for (const auto& c : cases) {
        const SimulateParseResult r = ParseSimulateOptions(c.text);
        EXPECT_FALSE(r.ok) << c.text;
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << c.text << ": " << r.error;
    }
}

// Replug=never gives a negative replug time. Seed is kept unsigned, state keeps the path as
// written, and given records which keys appeared, by name.
TEST(SimulateOptions, ReadsTheKeysOfInterruptions) {
    const SimulateParseResult r =
        ParseSimulateOptions("fault=powercut@9,replug=never,seed=77,state=dir/dev.state");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_LT(r.options.config.replugMs, 0);
    EXPECT_EQ(r.options.config.seed, 77u);
    EXPECT_EQ(r.options.stateFile, "dir/dev.state");
    EXPECT_EQ(r.options.given, (std::set<std::string>{"fault", "replug", "seed", "state"}));
}

// Runs of the program on one state file, each with its own --simulate text.
class SimStateRuns : public ::testing::Test {
protected:
    // The device a run would attach, or the reason it refuses.
    bool Run(const std::string& keys, SimDeviceConfig& config, std::string& error) {
        // Every run appends the same state path, so the runs of one test meet one file. A parse
        // error is returned as it is; otherwise the ids resolve against a file naming 6C20:1A01
        // before the state is attached.
        const SimulateParseResult r = ParseSimulateOptions(keys + ",state=" + path);
        if (!r.ok) {
            error = r.error;
            return false;
        }
        config = ResolveSimDevice(r.options, UsbIds{0x6C20, 0x1A01});
        return AttachSimState(r.options, config, error);
    }

    CTestDir dir;
    const std::string path = dir.Path("device.state");
};

// The first run's describing keys shape the device. The second run gives only behaviour keys, yet
// gets back the stored family, pid, loader mode, version and flash bytes, while its own latency
// and fault apply.
TEST_F(SimStateRuns, AFirstRunMakesTheDeviceALaterOneMeetsItAsItWasLeft) {
    SimDeviceConfig first;
    std::string error;
    ASSERT_TRUE(Run("family=5,mode=loader,pid=D102,version=02.00.01", first, error)) << error;
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        // Scoped so the model is destroyed before the second run reads the state file.
        CSimDeviceModel device(first);
        device.WriteFlash(0x10000000, std::vector<uint8_t>{1, 2, 3});
    }
    SimDeviceConfig second;
    ASSERT_TRUE(Run("latency=0ms,fault=kill@3", second, error)) << error;
    EXPECT_EQ(second.family, 5);
    EXPECT_EQ(second.pid, 0xD102);
    EXPECT_TRUE(second.startInLoader);
    EXPECT_EQ(second.version, (std::array<uint8_t, 3>{2, 0, 1}));
    EXPECT_EQ(second.latencyMs, 0) << "the keys of the run apply";
    EXPECT_EQ(second.fault.kind, SimFault::Kind::Kill);
    const CSimDeviceModel device(second);
    EXPECT_EQ(device.ReadFlash(0x10000000, 3), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(SimStateRuns, RefusesDescribingKeysThatDoNotAgreeWithTheStoredDevice) {
    SimDeviceConfig config;
    std::string error;
    // Stores a device. Afterwards any describing key with a different value is refused with "<key>
    // does not agree". Restating the stored values is accepted, including mode=app and the vid and
    // pid taken from the file.
    ASSERT_TRUE(Run("family=6,ldrom=loader,version=01.02.03", config, error)) << error;
    const struct {
        const char* keys;
        const char* errorPart;
    } refused[] = {
        {"family=7", "family does not agree"},   {"vid=6C21", "vid does not agree"},
        {"pid=1A02", "pid does not agree"},      {"mode=loader", "mode does not agree"},
        {"ldrom=empty", "ldrom does not agree"}, {"version=01.02.04", "version does not agree"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(Run(c.keys, config, error)) << c.keys;
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << c.keys << ": " << error;
    }
    EXPECT_TRUE(
        Run("family=6,ldrom=loader,mode=app,vid=6C20,pid=1A01,version=01.02.03", config, error))
        << error;
}

// A file at the state path that is not a state the program reads is refused, and the error quotes
// the format line it found.
TEST_F(SimStateRuns, RefusesAFileThatIsNotAState) {
    const std::string text = "orvik simulated device\nformat 9\n";
    dir.Write("device.state",
              std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    SimDeviceConfig config;
    std::string error;
    EXPECT_FALSE(Run("family=3", config, error));
    EXPECT_NE(error.find("format 9"), std::string::npos) << error;
}

// Each id resolves on its own: a key wins, then the file's id, then the SimDeviceConfig default.
// So pid=1a02 replaces only the pid and keeps the file's vid.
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
