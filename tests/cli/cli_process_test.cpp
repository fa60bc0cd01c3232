// Runs the built orvik-update as a user would and checks its output lines and exit status.
// Every run uses the virtual clock (--fast), so no test waits for the real 5 s and 3 s timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_process.h"
#include "firmware/suf_file.h"
#include "hid/sim/sim_state_file.h"
#include "support/test_platform.h"

namespace {

using namespace cli_test;

// A clean simulated update of the demonstration file. The test checks the whole sequence of status
// lines, a steadily climbing progress bar and the absence of any message line.
TEST_F(CliProcess, DemoUpdateRunsTheWholeRoadAndExitsZero) {
    const RunResult r = Run({"--cli", "--simulate", "--fast", DEMO_NAME});
    ASSERT_EQ(r.exitCode, 0) << Joined(r);

    // These lines must appear in this order, with other lines allowed between them. Each later
    // line is searched for only after the earlier one was found.
    const char* const road[] = {
        "status: Ready to update!",
        "status: Update in progress~",
        "status: Update Start!",
        "progress: 100",
        "status: Firmware update completed.",
        "status: Orvik K61 Wired (Ver 1.05)",
        "info: Update Count = 1",
        "closed: IDOK",
    };
    // Moves one past each match, so a line that appears only before its predecessor counts as
    // missing. The ASSERT then names that line.
    int at = 0;
    for (const char* line : road) {
        const int found = Find(r, line, at);
        ASSERT_GE(found, 0) << "missing in order: " << line << "\n" << Joined(r);
        at = found + 1;
    }
    // Besides the ordered matches, the run must open on the ready status and close on the IDOK
    // line, with nothing after it.
    EXPECT_EQ(r.lines.front(), "status: Ready to update!") << Joined(r);
    EXPECT_EQ(r.lines.back(), "closed: IDOK");

    // The bar climbs from the first write to 100 without going back during the session.
    int last = -1;
    // Counts only the progress lines between "Update Start!" and the final "progress: 100", that
    // last line itself excluded.
    int count = 0;
    // Both bounds are found lines, since the ordered search above asserted them. The loop
    // therefore stays inside r.lines.
    for (int i = Find(r, "status: Update Start!"); i < Find(r, "progress: 100"); ++i) {
        if (r.lines[i].rfind("progress: ", 0) != 0)
            continue;
        // Skips the ten characters of "progress: ". So "progress: 37" parses to 37, and stoi would
        // throw on a line with no number after it.
        const int pos = std::stoi(r.lines[i].substr(10));
        EXPECT_GE(pos, last) << r.lines[i];
        EXPECT_LE(pos, 100);
        last = pos;
        ++count;
    }
    // More than ten intermediate positions shows the bar moved in steps during the session rather
    // than jumping straight to 100.
    EXPECT_GT(count, 10);
    // A clean run prints no "message: " line at any point, not even after the dialog closes.
    for (const std::string& l : r.lines) {
        EXPECT_TRUE(l.rfind("message: ", 0) != 0) << "unexpected " << l;
    }
}

// The update file sits in a folder whose name holds Korean characters and a space, and is passed
// as a full path rather than a bare name.
TEST_F(CliProcess, UpdateFileInAFolderWithKoreanCharactersCompletesTheRoad) {
    const std::string folder = m_dir.Path("펌웨어 폴더");
    // The UTF-8 string goes through PathFromUtf8 before filesystem use, so the folder is created
    // under the intended name.
    ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(folder)));
    const std::string file = folder + "/K61_0105_데모.suf";
    // Copies the demonstration file's bytes unchanged, so only its location and name differ from
    // the clean run.
    std::vector<uint8_t> bytes;
    ASSERT_EQ(ReadWholeFile(DEMO_SUF.string(), bytes), FileReadError::None);
    ASSERT_TRUE(WriteWholeFile(file, bytes));

    // Passes the full path under the test folder. Run still starts the program in the
    // demonstration folder.
    const RunResult r = Run({"--cli", "--simulate", "--fast", file});
    EXPECT_EQ(r.exitCode, 0) << Joined(r);
    EXPECT_GE(Find(r, "status: Orvik K61 Wired (Ver 1.05)"), 0) << Joined(r);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "closed: IDOK") << Joined(r);
}

// The exchange of the device at which its tenth programming write goes out, counted from the
// report trace of a clean run (each report written to the device is one exchange). `loader`
// is the ids the writes go to, as the trace prints them.
int ExchangeOfTenthProgrammingWrite(const std::string& trace,
                                    const std::string& loader = "6b10:3f00") {
    // Counts every "W " line as one exchange, whether or not it goes to the loader. The result is
    // a position in the whole write sequence.
    int exchange = 0;
    int writes = 0;
    std::stringstream s(trace);
    // Trace lines are read with getline. A trailing CR would not disturb these fixed-offset checks
    // on the ids and command.
    for (std::string line; std::getline(s, line);) {
        if (line.rfind("W ", 0) != 0)
            continue;
        ++exchange;
        // "W 6b10:3f00 00f2...": a write command to the loader.
        if (line.compare(2, 9, loader) == 0 && line.compare(12, 4, "00f2") == 0 && ++writes == 10)
            return exchange;
    }
    // -1 when fewer than ten programming writes appear. Callers assert a positive result before
    // using it.
    return -1;
}

// One failure to inject and the start of the message the run must print for it.
struct FaultCase {
    const char* fault;
    const char* firstMessage;  // prefix of the programming routine's own message
};

// Parameterised over FaultCase so each fault shares the same test body and fixture folder.
class CliFaultRoad : public CliProcess, public testing::WithParamInterface<FaultCase> {};

// Two runs: a traced clean run locates the tenth programming write, then a second run injects the
// fault at that exact exchange.
TEST_P(CliFaultRoad, FailedWriteShowsTheMessagesAndExitsOne) {
    const std::string trace = m_dir.Path("clean.trace");
    const RunResult clean = Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME});
    ASSERT_EQ(clean.exitCode, 0) << Joined(clean);
    // The clean trace is read after the run has ended. Its exchange number becomes the "@"
    // position of the fault option.
    const int exchange = ExchangeOfTenthProgrammingWrite(ReadText(trace));
    ASSERT_GT(exchange, 0);

    // For example "--simulate=fault=status0@N", where N is the exchange found in the clean trace.
    const std::string simulate =
        std::string("--simulate=fault=") + GetParam().fault + "@" + std::to_string(exchange);
    const RunResult r = Run({"--cli", simulate, "--fast", DEMO_NAME});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    // The message is searched for only from the start of programming, so nothing printed earlier
    // can satisfy the check.
    const int first = Find(r, "status: Update Start!");
    ASSERT_GE(first, 0) << Joined(r);
    int message = -1;
    for (int i = first; i < static_cast<int>(r.lines.size()); ++i) {
        if (r.lines[i].rfind(GetParam().firstMessage, 0) == 0) {
            message = i;
            break;
        }
    }
    ASSERT_GE(message, 0) << Joined(r);
    // Guards the index below, since the expected message must be followed by the chunk line.
    ASSERT_LT(message + 1, static_cast<int>(r.lines.size())) << Joined(r);
    // The failed chunk is the tenth: 9 chunks of 56 bytes were confirmed before it.
    EXPECT_EQ(r.lines[message + 1], "message: Error Update(504/32768)!") << Joined(r);
    // A failed write ends the run without completion, without closing the dialog and without the
    // bar reaching 100.
    EXPECT_FALSE(Has(r, "status: Firmware update completed.")) << Joined(r);
    EXPECT_FALSE(Has(r, "closed:")) << Joined(r);
    EXPECT_FALSE(Has(r, "progress: 100")) << Joined(r);
}

// status0 and short both end in the verify-failure message. noreply instead yields the
// read-failure message, matched only by its prefix.
INSTANTIATE_TEST_SUITE_P(Faults, CliFaultRoad,
                         testing::Values(FaultCase{"status0", "message: Write Verifyed Failed!"},
                                         FaultCase{"short", "message: Write Verifyed Failed!"},
                                         FaultCase{"noreply", "message: ERROR: Read fail("}),
                         [](const testing::TestParamInfo<FaultCase>& info) {
                             // Each instance is named after its fault string, e.g. ".../status0".
                             // These strings are valid gtest name characters.
                             return std::string(info.param.fault);
                         });

// Each option string is a separate run. Comma-separated settings combine, as in the last entry.
TEST_F(CliProcess, EveryChipFamilyAndStartingModeCompletesTheUpdate) {
    for (const char* simulate :
         {"--simulate=family=5", "--simulate=family=6", "--simulate=family=7",
          "--simulate=mode=loader", "--simulate=ldrom=loader",
          "--simulate=family=7,mode=loader,ldrom=loader"}) {
        // Every variant uses the bare demonstration name and must reach the same final version
        // line and update count.
        const RunResult r = Run({"--cli", simulate, "--fast", DEMO_NAME});
        EXPECT_EQ(r.exitCode, 0) << simulate << "\n" << Joined(r);
        EXPECT_GE(Find(r, "status: Orvik K61 Wired (Ver 1.05)"), 0) << simulate << "\n"
                                                                    << Joined(r);
        EXPECT_GE(Find(r, "info: Update Count = 1"), 0) << simulate;
    }
}

// Family 5 retries after a failed session, so a single injected fault is followed by a full second
// session that succeeds.
TEST_F(CliProcess, FailedSessionOfAnotherFamilyIsRetriedAndThenCompletes) {
    // Family 5 tries again five seconds after a failed session; the fault hits once.
    const std::string trace = m_dir.Path("clean.trace");
    // The family-5 loader appears under different ids, so the tenth write is counted against
    // "6b12:3f00" instead of the default loader ids.
    ASSERT_EQ(Run({"--cli", "--simulate=family=5", "--fast", "--trace", trace, DEMO_NAME}).exitCode,
              0);
    const int exchange = ExchangeOfTenthProgrammingWrite(ReadText(trace), "6b12:3f00");
    ASSERT_GT(exchange, 0);

    const RunResult r =
        Run({"--cli", "--simulate=family=5,fault=status0@" + std::to_string(exchange), "--fast",
             DEMO_NAME});
    // Exit status 0 despite the verify failure, because the retried session completed.
    EXPECT_EQ(r.exitCode, 0) << Joined(r);
    const int failed = Find(r, "message: Write Verifyed Failed!");
    ASSERT_GE(failed, 0) << Joined(r);
    // The status line keeps "Update in progress~"; the second session writes the whole image.
    EXPECT_GT(Find(r, "progress: 100"), failed) << Joined(r);
    EXPECT_GE(Find(r, "status: Orvik K61 Wired (Ver 1.05)", failed), 0) << Joined(r);
    EXPECT_EQ(r.lines.back(), "closed: IDOK");
}

// A pid of 1A02 leaves the expected device absent. The program must stop at once with exit status
// 1.
TEST_F(CliProcess, AbsentDeviceNamesTheModelAndExitsOne) {
    const RunResult r = Run({"--cli", "--simulate=pid=1A02", "--fast", DEMO_NAME});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    // Exactly one stdout line, the model name followed by the not-found text. The reason goes to
    // stderr.
    ASSERT_EQ(r.lines.size(), 1u) << Joined(r);
    EXPECT_EQ(r.lines[0], "status: Orvik K61 Wired I can not find the device.");
    EXPECT_NE(r.err.find("not attached"), std::string::npos) << r.err;
}

// The device is unplugged at the tenth programming write and never returns. Only the overall
// timeout can end the run.
TEST_F(CliProcess, DeviceThatLeavesDuringTheSessionEndsAtTheTimeout) {
    const std::string trace = m_dir.Path("clean.trace");
    ASSERT_EQ(Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME}).exitCode, 0);
    const int exchange = ExchangeOfTenthProgrammingWrite(ReadText(trace));
    ASSERT_GT(exchange, 0);

    // "--timeout 30" counts on the virtual clock of --fast, so the test does not wait 30 real
    // seconds.
    const RunResult r = Run({"--cli", "--simulate=fault=unplug@" + std::to_string(exchange),
                             "--fast", "--timeout", "30", DEMO_NAME});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    // stderr names the timeout value, and the dialog never closes.
    EXPECT_NE(r.err.find("no completed update after 30 s"), std::string::npos) << r.err;
    EXPECT_FALSE(Has(r, "closed:")) << Joined(r);
}

// A device whose programming was interrupted (its power cut for the rest of the run, or the
// program killed while the device keeps power) outlives the run in its state file; a second
// run of the program on that file alone completes the update.
TEST_F(CliProcess, ProgrammingInterruptedIsCompletedByASecondRunOnTheSameDevice) {
    // The clean run serves only to locate the tenth programming write for both faults below.
    const std::string trace = m_dir.Path("clean.trace");
    ASSERT_EQ(Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME}).exitCode, 0);
    const std::string exchange = std::to_string(ExchangeOfTenthProgrammingWrite(ReadText(trace)));
    // The image expected in the device after a completed update, read beside the demonstration
    // file.
    const std::vector<uint8_t> image = CTestDir::Read(DEMO_DIR + "/demo_image.bin");
    ASSERT_FALSE(image.empty());
    // The two interruptions are checked one after the other, each with its own state file named
    // after the fault.
    for (const char* fault : {"powercut", "kill"}) {
        SCOPED_TRACE(fault);
        const std::string state = m_dir.Path(std::string(fault) + ".state");
        // The state file records the simulated device across runs. The fault stops programming at
        // the tenth write.
        const RunResult first =
            Run({"--cli", "--simulate=state=" + state + ",fault=" + fault + "@" + exchange,
                 "--fast", "--timeout", "30", DEMO_NAME});
        // Only nonzero is required here, since a killed program and a timed-out one need not end
        // with the same status.
        EXPECT_NE(first.exitCode, 0) << Joined(first);
        EXPECT_FALSE(Has(first, "closed: IDOK")) << Joined(first);
        SimDeviceState left;
        std::string error;
        ASSERT_EQ(LoadSimDeviceState(state, left, error), SimStateLoad::Loaded) << error;
        // After the interruption the device starts in its loader, and its application flash does
        // not hold the full image.
        EXPECT_TRUE(left.bootFromLdrom) << "the device boots its loader";
        EXPECT_NE(left.aprom, image);

        // The second run names the same state file but no fault, so it resumes with the
        // half-programmed device.
        const RunResult second = Run({"--cli", "--simulate=state=" + state, "--fast", DEMO_NAME});
        EXPECT_EQ(second.exitCode, 0) << Joined(second);
        EXPECT_EQ(second.lines.back(), "closed: IDOK") << Joined(second);
        SimDeviceState done;
        ASSERT_EQ(LoadSimDeviceState(state, done, error), SimStateLoad::Loaded) << error;
        EXPECT_FALSE(done.bootFromLdrom);
        // The stored flash may be longer than the image. Only its leading image.size() bytes are
        // compared.
        ASSERT_GE(done.aprom.size(), image.size());
        EXPECT_TRUE(std::equal(image.begin(), image.end(), done.aprom.begin()));
    }
}

// The exchange at which the session's restart command goes to the loader in a clean run.
int ExchangeOfRestart(const std::string& trace) {
    // Counts "W " lines like ExchangeOfTenthProgrammingWrite. It stops at the first 00f4 command
    // sent to the loader ids "6b10:3f00".
    int exchange = 0;
    std::stringstream s(trace);
    for (std::string line; std::getline(s, line);) {
        if (line.rfind("W ", 0) != 0)
            continue;
        ++exchange;
        if (line.compare(2, 9, "6b10:3f00") == 0 && line.compare(12, 4, "00f4") == 0)
            return exchange;
    }
    // -1 when no restart command was traced. Callers assert a positive result.
    return -1;
}

// An image whose version bytes (0x100..0x102) are 3, 4, 5: "Ver 3.45".
std::vector<uint8_t> VersionedImage(size_t size) {
    // Requires size above 0x102, or the version writes index past the end. Callers pass 0x200 and
    // 0x1E000.
    std::vector<uint8_t> image(size, 0x5A);
    image[0x100] = 3;
    image[0x101] = 4;
    image[0x102] = 5;
    return image;
}

// Two ways past the time bound after the image is fully written. Exit 0 when completion follows
// late, exit 3 when the restarted device never returns.
TEST_F(CliProcess, ExitStatusTellsAWrittenImageFromAnUntouchedDevice) {
    const std::string restartTrace = m_dir.Path("clean.trace");
    // Runs in loader mode because the second case unplugs at the restart exchange of a loader-mode
    // session.
    ASSERT_EQ(Run({"--cli", "--simulate=mode=loader", "--fast", "--trace", restartTrace, DEMO_NAME})
                  .exitCode,
              0);
    const int restart = ExchangeOfRestart(ReadText(restartTrace));
    ASSERT_GT(restart, 0);
    // A family-3 image at the family-5 size, written at one frame per exchange, outlasts a
    // six-second bound.
    const std::string large =
        m_dir.Write("K61_0345_large.suf", PackSuf({0x6C20, 0x1A01}, VersionedImage(0x1E000)));

    // Each case gives the expected exit status, a stderr substring and whether completion and IDOK
    // appear.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* err;  // in standard error
        bool completed;
    } cases[] = {
        {"the whole image outlasts the bound",
         {"--cli", "--simulate=family=3,mode=loader,latency=1ms", "--fast", "--timeout", "6",
          large},
         0,
         "the image is written; waiting up to 30 s more for the restarted device",
         true},
        {"the restarted device never comes back",
         {"--cli", "--simulate=mode=loader,fault=unplug@" + std::to_string(restart), "--fast",
          "--timeout", "10", DEMO_NAME},
         3,
         "the image is written, but the restarted device was not seen within 30 s more",
         false},
    };
    // Both cases must reach "progress: 100". Only the completed one shows the completion status
    // and the IDOK close.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << Joined(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_GE(Find(r, "progress: 100"), 0) << Joined(r);
        EXPECT_EQ(Has(r, "status: Firmware update completed."), c.completed) << Joined(r);
        EXPECT_EQ(Has(r, "closed: IDOK"), c.completed) << Joined(r);
    }
}

// The device leaves at its restart command and returns after a delay. The already-written image
// must be kept, not programmed again.
TEST_F(CliProcess, DeviceUnpluggedAtItsRestartIsSwitchedToItsNewApplicationWhenItReturns) {
    const std::string trace = m_dir.Path("clean.trace");
    ASSERT_EQ(Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME}).exitCode, 0);
    const int restart = ExchangeOfRestart(ReadText(trace));
    ASSERT_GT(restart, 0);
    // Back after the restart watch has spoken, and before it.
    for (const char* replug : {"25000ms", "5000ms"}) {
        SCOPED_TRACE(replug);
        const RunResult r = Run(
            {"--cli", "--simulate=fault=unplug@" + std::to_string(restart) + ",replug=" + replug,
             "--fast", "--timeout", "90", DEMO_NAME});
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        const int written = Find(r, "progress: 100");
        ASSERT_GE(written, 0) << Joined(r);
        // The written image is not written again: no second session, no message.
        EXPECT_LT(Find(r, "status: Ready to update!", written), 0) << Joined(r);
        for (const std::string& l : r.lines)
            EXPECT_NE(l.rfind("message: ", 0), 0u) << l;
        // The final version line must follow the completed write, showing the returned device runs
        // the new application.
        EXPECT_GT(Find(r, "status: Orvik K61 Wired (Ver 1.05)", written), written) << Joined(r);
        EXPECT_EQ(r.lines.back(), "closed: IDOK") << Joined(r);
    }
}

// The file name passed may carry quotes. Removing them once must give the path both the check and
// the flash open.
TEST_F(CliProcess, ConsoleChecksAndFlashesTheFileTheControllerOpens) {
    // Quotes are removed once, as from the window's command line: the check and the flash
    // see the same path.
    struct Case {
        const char* name;
        std::string file;
        const char* finalStatus;
    };
    // The first case wraps the bare demonstration name in literal quote characters. It must still
    // reach Ver 1.05.
    std::vector<Case> cases = {
        {"a quoted path", "\"" + DEMO_NAME + "\"", "status: Orvik K61 Wired (Ver 1.05)"},
    };
#ifndef _WIN32
    // Windows file names cannot hold a quote.
    const std::string quoted =
        m_dir.Write("K61_a\"b.suf", PackSuf({0x6C20, 0x1A01}, std::vector<uint8_t>(2, 1)));
    // Removing the quote from "K61_a\"b.suf" once gives "K61_ab.suf". This file uses ids 0x1A02
    // and version bytes 3, 4, 5, so "Wireless (Ver 3.45)" proves the stripped name was flashed.
    m_dir.Write("K61_ab.suf", PackSuf({0x6C20, 0x1A02}, VersionedImage(0x200)));
    cases.push_back({"a name with a quote", quoted, "status: Orvik K61 Wireless (Ver 3.45)"});
#endif
    // Every case runs the full simulated update and checks only the exit status and final status
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Run({"--cli", "--simulate", "--fast", c.file});
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        EXPECT_GE(Find(r, c.finalStatus), 0) << Joined(r);
    }
}

// A file whose image is empty is rejected before any device traffic: one stdout line, exit status
// 1.
TEST_F(CliProcess, FileWithoutAnImageIsRefusedBeforeAnyReportIsSent) {
    const std::string empty = m_dir.Write("K61_0100_empty.suf", PackSuf({0x6C20, 0x1A01}, {}));
    const std::string trace = m_dir.Path("empty.trace");
    const RunResult r = Run({"--cli", "--simulate=family=5", "--fast", "--trace", trace, empty});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    EXPECT_EQ(
        r.lines,
        (std::vector<std::string>{"message: ret DecFirmware Update File Error(0x6C20,0x1A01)"}))
        << Joined(r);
    EXPECT_NE(r.err.find("holds no firmware image"), std::string::npos) << r.err;
    // The trace holds no "W " at all, so not a single report was written to the device.
    EXPECT_EQ(ReadText(trace).find("W "), std::string::npos);
}

TEST_F(CliProcess, AFileTheSessionWouldRefuseIsRefusedBeforeAnyReportAndSaysWhy) {
    // A valid file whose first byte is then inverted no longer carries the signature.
    std::vector<uint8_t> unsigned_ = PackSuf({0x6C20, 0x1A01}, std::vector<uint8_t>(0x200, 1));
    unsigned_[0] ^= 0xFF;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* why;
    } cases[] = {
        {"no signature", unsigned_, "does not carry the update file's signature"},
        {"over the payload limit", PackSuf({0x6C20, 0x1A01}, std::vector<uint8_t>(0x1F001, 1)),
         "larger than"},
    };
    // Both cases write the same file name and trace path, each run replacing what the case before
    // left there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = m_dir.Write("K61_0100_bad.suf", c.bytes);
        const std::string trace = m_dir.Path("bad.trace");
        const RunResult r = Run({"--cli", "--simulate", "--fast", "--trace", trace, file});
        EXPECT_EQ(r.exitCode, 1) << Joined(r);
        EXPECT_EQ(
            r.lines,
            (std::vector<std::string>{"message: ret DecFirmware Update File Error(0x6C20,0x1A01)"}))
            << Joined(r);
        // stderr names the refused file and then the reason, so both substrings are checked.
        EXPECT_NE(r.err.find("K61_0100_bad.suf is refused: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(trace).find("W "), std::string::npos);
    }
}

// The loader leaves at the tenth programming write and returns. The failed session is followed by
// a new one, whatever the order of return, announcement and session end.
TEST_F(CliProcess, LoaderThatLeavesBrieflyCompletesTheUpdateHoweverLateItsRemovalIsAnnounced) {
    const std::string trace = m_dir.Path("clean.trace");
    ASSERT_EQ(Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME}).exitCode, 0);
    const int exchange = ExchangeOfTenthProgrammingWrite(ReadText(trace));
    ASSERT_GT(exchange, 0);

    // The failed write waits out its 2 s bound, so the session ends 2 s after the loader left.
    const struct {
        const char* what;
        const char* replug;
        const char* eventlag;
    } cases[] = {
        {"removal announced before the session ends", "1500ms", "0ms"},
        {"back before the removal is announced", "1500ms", "2500ms"},
        {"still away when the session ends, announced late", "4000ms", "2500ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With the 2 s bound: returning at 1500ms with a 0ms or 2500ms lag, the device is back
        // before the session ends at 2000ms. At 4000ms it is still away when the session ends,
        // with removal announced at 2500ms.
        const RunResult r = Run({"--cli",
                                 "--simulate=fault=unplug@" + std::to_string(exchange) +
                                     ",replug=" + c.replug + ",eventlag=" + c.eventlag,
                                 "--fast", "--timeout", "60", DEMO_NAME});
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        // The same chunk failure as the injected faults: nine 56-byte chunks confirmed before the
        // tenth failed.
        const int failed = Find(r, "message: Error Update(504/32768)!");
        ASSERT_GE(failed, 0) << Joined(r);
        // A new "Ready to update!" after the failure shows a fresh session started and then
        // completed.
        EXPECT_GT(Find(r, "status: Ready to update!", failed), failed) << Joined(r);
        EXPECT_GT(Find(r, "status: Firmware update completed.", failed), failed) << Joined(r);
        EXPECT_EQ(r.lines.back(), "closed: IDOK") << Joined(r);
    }
}

// Argument errors exit with status 2 before any run starts. Each writes only to stderr, under the
// program-name prefix.
TEST_F(CliProcess, BadArgumentsExitTwoWithoutStarting) {
    // Among them: a family of 4, a latency of 2s, --fast without --simulate, two files, no file,
    // and a pid that is not hex.
    const std::vector<std::vector<std::string>> cases = {
        {"--cli", "--simulate=colour=red", "--fast", DEMO_NAME},
        {"--cli", "--simulate=family=4", DEMO_NAME},
        {"--cli", "--simulate=fault=badecho@0", DEMO_NAME},
        {"--cli", "--simulate=latency=2s", DEMO_NAME},
        {"--cli", "--fast", DEMO_NAME},
        {"--cli", "--bogus", DEMO_NAME},
        {"--cli", "--timeout", "0", DEMO_NAME},
        {"--cli", DEMO_NAME, DEMO_NAME},
        {"--cli"},
        {"--simulate", "--fast", "--dump", "o.bin", "--pid", "xyz"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const std::string& a : args)
            joined += " " + a;
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << joined << "\n" << Joined(r);
        EXPECT_TRUE(r.lines.empty()) << joined << "\n" << Joined(r);
        EXPECT_NE(r.err.find("orvik-update: "), std::string::npos) << joined;
    }
}

// An absent file, and an empty name under the test folder, both exit with status 2. stderr must
// quote the path given.
TEST_F(CliProcess, UnreadableUpdateFileExitsTwo) {
    for (const std::string& path : {m_dir.Path("missing.suf"), m_dir.Path("")}) {
        const RunResult r = Run({"--cli", "--simulate", "--fast", path});
        EXPECT_EQ(r.exitCode, 2) << path << "\n" << Joined(r);
        EXPECT_TRUE(r.lines.empty()) << Joined(r);
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
}

// The dump size follows the pid: 65536 bytes by default, 30720 for C301 and 49152 for 3F01. The
// pid is accepted with or without "0x".
TEST_F(CliProcess, DumpWritesTheSizeThePidSelects) {
    const struct {
        const char* simulate;
        const char* pid;  // nullptr: the default engineering PID
        uintmax_t bytes;
    } cases[] = {
        {"--simulate", nullptr, 65536},
        {"--simulate=pid=C301", "C301", 30720},
        {"--simulate=pid=3f01", "0x3F01", 49152},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.simulate);
        const std::string out = m_dir.Path("Aprom.bin");
        // Deletes any earlier dump so the existence check below proves this run wrote the file.
        std::filesystem::remove(out);
        std::vector<std::string> args{c.simulate, "--fast", "--dump", out};
        if (c.pid)
            args.insert(args.end(), {"--pid", c.pid});
        const RunResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        ASSERT_TRUE(std::filesystem::exists(out)) << Joined(r);
        EXPECT_EQ(std::filesystem::file_size(out), c.bytes);
        // The device answered: its flash is not the zeros of failed reads.
        const std::vector<uint8_t> bytes = CTestDir::Read(out);
        // Compares the zero count with the file length. Any nonzero byte shows real flash data was
        // read.
        EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(bytes.size()));
    }
}

// With no device present the dump still writes a full-size file, all 65536 bytes zero, and exits
// with status 1.
TEST_F(CliProcess, DumpOfAnAbsentDeviceSavesZerosAndExitsOne) {
    const std::string out = m_dir.Path("Aprom.bin");
    const RunResult r = Run({"--simulate", "--fast", "--dump", out, "--pid", "1A02"});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    const std::vector<uint8_t> bytes = CTestDir::Read(out);
    EXPECT_EQ(bytes.size(), 65536u);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), 65536);
    EXPECT_NE(r.err.find("no device 6C20:1A02"), std::string::npos) << r.err;
}

// The target folder does not exist. The program says so on stdout and on stderr and exits with
// status 1.
TEST_F(CliProcess, DumpThatCannotBeWrittenSaysSoAndExitsOne) {
    const std::string out = m_dir.Path("missing-folder/Aprom.bin");
    const RunResult r = Run({"--cli", "--simulate", "--fast", "--dump", out});
    EXPECT_EQ(r.exitCode, 1) << Joined(r);
    EXPECT_EQ(r.lines, std::vector<std::string>{"message: " + out +
                                                " could not be written. A file that was there "
                                                "before is unchanged."})
        << Joined(r);
    EXPECT_NE(r.err.find("could not write " + out), std::string::npos) << r.err;
}

// 65536 bytes take 1171 reads. Unplugging at exchange 3 leaves two good reads (112 = 2 × 56
// bytes). A missing reply on read 1171 loses only the last 16 bytes after 65520 = 1170 × 56.
TEST_F(CliProcess, DumpWithFailedReadsSaysHowManyAndExitsOne) {
    const struct {
        const char* fault;
        const char* err;
        size_t flashBytes;  // read before the failures began
    } cases[] = {
        {"unplug@3", "1169 of 1171 reads failed", 112},
        {"noreply@1171", "1 of 1171 reads failed", 65520},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::string out = m_dir.Path("d.bin");
        const RunResult r =
            Run({std::string("--simulate=fault=") + c.fault, "--fast", "--dump", out});
        EXPECT_EQ(r.exitCode, 1) << Joined(r);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The file is saved all the same, with zeros where the reads failed.
        const std::vector<uint8_t> bytes = CTestDir::Read(out);
        ASSERT_EQ(bytes.size(), 65536u);
        // The bytes read before the fault are not all zero, and every byte after them is zero.
        EXPECT_NE(std::count(bytes.begin(), bytes.begin() + c.flashBytes, 0),
                  static_cast<long>(c.flashBytes));
        EXPECT_EQ(std::count(bytes.begin() + c.flashBytes, bytes.end(), 0),
                  static_cast<long>(bytes.size() - c.flashBytes));
    }
}

// One line of the report trace: "W vvvv:pppp <130 hex>", "R vvvv:pppp <hex pairs>",
// "R vvvv:pppp TIMEOUT" or "ABSENT vvvv:pppp", lower-case hex throughout.
bool IsLowerHex(std::string_view s) {
    // Empty strings fail, and so does any upper-case hex digit.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Exactly nine characters, "vvvv:pppp", four lower-case hex digits on each side of the colon.
bool IsIds(std::string_view s) {
    return s.size() == 9 && s[4] == ':' && IsLowerHex(s.substr(0, 4)) && IsLowerHex(s.substr(5));
}

bool IsTraceLine(std::string_view l) {
    if (l.starts_with("ABSENT "))
        return IsIds(l.substr(7));
    // W and R lines share the prefix layout: type letter, space, ids in columns 2-10, space in
    // column 11, payload from column 12.
    if (l.size() < 12 || (l[0] != 'W' && l[0] != 'R') || l[1] != ' ' || l[11] != ' ' ||
        !IsIds(l.substr(2, 9)))
        return false;
    const std::string_view rest = l.substr(12);
    // A write is always 130 hex digits, i.e. 65 bytes.
    if (l[0] == 'W')
        return rest.size() == 130 && IsLowerHex(rest);
    // A read is TIMEOUT or an even, non-empty run of hex digits. An empty reply fails IsLowerHex.
    return rest == "TIMEOUT" || (rest.size() % 2 == 0 && IsLowerHex(rest));
}

// Every line of a clean run's trace parses, and each write is matched by exactly one read line.
TEST_F(CliProcess, TraceHasOneWellFormedLinePerReport) {
    const std::string trace = m_dir.Path("road.trace");
    ASSERT_EQ(Run({"--cli", "--simulate", "--fast", "--trace", trace, DEMO_NAME}).exitCode, 0);
    int writes = 0;
    int reads = 0;
    for (const std::string& l : SplitLines(ReadText(trace))) {
        EXPECT_TRUE(IsTraceLine(l)) << l;
        writes += l[0] == 'W';
        reads += l[0] == 'R';
    }
    EXPECT_GT(writes, 500);  // 0x8000 bytes are 586 writes of 56 bytes alone
    // Equal counts: every write is answered by one read or TIMEOUT line, and ABSENT lines count as
    // neither.
    EXPECT_EQ(reads, writes);
}

// The first listed line shows ids, mode and name. For example "--simulate=version=02.01.0A" is
// listed as "Ver 2.1A".
TEST_F(CliProcess, ListNamesKnownDevicesWithModeAndVersion) {
    const struct {
        const char* simulate;
        const char* line;
    } cases[] = {
        {"--simulate", "6C20:1A01  application  Orvik K61 Wired (Ver 1.00)"},
        {"--simulate=version=02.01.0A", "6C20:1A01  application  Orvik K61 Wired (Ver 2.1A)"},
        {"--simulate=mode=loader,family=5", "6B12:3F00  loader  identity C (chip family 5)"},
    };
    for (const auto& c : cases) {
        // Listing needs no update file and no --cli.
        const RunResult r = Run({c.simulate, "--fast", "--list"});
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        ASSERT_FALSE(r.lines.empty()) << c.simulate;
        EXPECT_EQ(r.lines[0], c.line) << Joined(r);
    }
}

// --help prints a usage line and --version prints exactly one line, both with exit status 0.
TEST_F(CliProcess, HelpAndVersionExitZero) {
    const RunResult help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(Has(help, "usage: orvik-update")) << Joined(help);
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    ASSERT_EQ(version.lines.size(), 1u);
    EXPECT_EQ(version.lines[0].rfind("orvik-update ", 0), 0u);
}

}  // namespace
