// What orvik-devsim says before it reaches the kernel, and the state file its device outlives
// it in. Serving the device through uhid is tested in the qemu guest (tests/e2e), where the
// kernel has uhid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "online/sha256.h"
#include "run_process.h"

namespace {

TEST(OrvikDevsim, RefusesBadOptionsAndSaysWhenTheKernelHasNoUhid) {
    CTestDir dir;
    const std::string missing = dir.Path("no-uhid-here");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {{"--uhid", missing}, 1, "this kernel offers no uhid"},
        {{"--device", "family=4", "--uhid", missing}, 2, "--device: bad value '4' for family"},
        {{"--device", "latency=2ms", "--uhid", missing}, 2, "latency does not apply"},
        {{"--restart-delay", "soon", "--uhid", missing}, 2, "bad value 'soon'"},
        {{"--silent-from"}, 2, "usage: orvik-devsim"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult r = RunProcess(ORVIK_DEVSIM_PATH, c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// A device made on one start is met again on the next from its state file; --show prints what
// it holds without serving it.
TEST(OrvikDevsim, KeepsItsDeviceInTheStateFileAndShowsWhatItHolds) {
    CTestDir dir;
    const std::string missing = dir.Path("no-uhid-here");
    const std::string state = dir.Path("device.state");
    EXPECT_EQ(RunProcess(ORVIK_DEVSIM_PATH, {"--show"}, dir).exitCode, 2);
    EXPECT_EQ(RunProcess(ORVIK_DEVSIM_PATH, {"--state", state, "--show"}, dir).exitCode, 2)
        << "nothing to show before the device is made";

    const ProcessResult made =
        RunProcess(ORVIK_DEVSIM_PATH,
                   {"--device", "family=5,mode=loader", "--state", state, "--uhid", missing}, dir);
    EXPECT_EQ(made.exitCode, 1) << made.err;

    const ProcessResult shown = RunProcess(ORVIK_DEVSIM_PATH, {"--state", state, "--show"}, dir);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out.rfind("running: loader ", 0), 0u) << shown.out;
    EXPECT_NE(shown.out.find("aprom: 0 bytes sha256 " + Sha256Hex({})), std::string::npos)
        << shown.out;
    EXPECT_NE(
        shown.out.find("ldrom: 4096 bytes sha256 " + Sha256Hex(std::vector<uint8_t>(4096, 0xFF))),
        std::string::npos)
        << shown.out;

    const ProcessResult other =
        RunProcess(ORVIK_DEVSIM_PATH, {"--device", "family=3", "--state", state, "--show"}, dir);
    EXPECT_EQ(other.exitCode, 2);
    EXPECT_NE(other.err.find("--device: family does not agree"), std::string::npos) << other.err;
}

}  // namespace
