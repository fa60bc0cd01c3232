// The console's road in this process, on the virtual bus and a virtual clock: it ends on the
// road's outcome, at once, with no time added after it.
#include <gtest/gtest.h>

#include "app/recording_backend.h"
#include "cli/cli_args.h"
#include "cli/console_app.h"
#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"
#include "hid/clock.h"

namespace {

TEST(ConsoleRoad, AFailedRoadEndsRightAfterItsOutcome) {
    CTestDir dir;
    const std::string file =
        dir.Write("K61_0100_a.suf", PackSuf({0x6C20, 0x1A01}, std::vector<uint8_t>(0x2000, 0x5A)));
    // The device starts in its loader and refuses a write of the image (status 0): the road
    // waits for the user, and the console ends it.
    const CliParseResult parsed =
        ParseCliArgs({"--cli", "--simulate=mode=loader,fault=status0@250", "--fast", file});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ConsoleBackends backends;
    std::string error;
    ASSERT_TRUE(MakeSimulatedBackends(parsed.options, backends, error)) << error;
    CRecordingBackend recorder(*backends.hid);
    backends.hid = &recorder;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RunConsole(parsed.options, backends);
    const int64_t endedAt = Clock().NowMs();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(status, EXIT_NOT_DONE);
    EXPECT_NE(out.find("message: Write Verifyed Failed!"), std::string::npos) << out;
    EXPECT_EQ(out.find("closed:"), std::string::npos) << out;
    EXPECT_EQ(err, "orvik-update: the update did not succeed\n");
    // The last exchange was the refused write; the road ended with the outcome that
    // followed it, on the same clock reading (a settle time would add seconds here).
    const std::vector<BackendCall> calls = recorder.Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(endedAt - calls.back().endMs, 0) << "ms between the last exchange and the end";

    SetHidBackend(nullptr);
    SetClock(nullptr);
}

}  // namespace
