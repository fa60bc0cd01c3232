// The SHA-256 that orvik-devsim reports its flash with, what orvik-devsim says before it
// reaches the kernel, and the state file its device outlives it in. Serving the device
// through uhid is tested in the qemu guest (tests/e2e), where the kernel has uhid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "run_process.h"
#include "sha256.h"

namespace {

TEST(Sha256, MatchesTheStandardDigestsAcrossTheBlockBoundaries) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // The bit length still fits the last block at 55 bytes, needs another one at 56.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        const std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(Sha256Hex(bytes), c.digest);
    }
}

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
