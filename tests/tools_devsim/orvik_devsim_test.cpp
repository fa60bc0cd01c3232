// What orvik-devsim says before it reaches the kernel. Serving the device through uhid is tested in
// the qemu guest (tests/e2e), where the kernel has uhid.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/temp_dir.h"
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

}  // namespace
