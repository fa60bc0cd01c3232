// Start-up outcomes, the close question, the engineering commands and the stopwatch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/road_fixture.h"

namespace {

using namespace road;

// Expected info text when a drop arrives while a session is using the image; the two drop tests
// below check it with EXPECT_EQ.
constexpr const char* DROP_IGNORED = "The device is busy: the dropped file was ignored.";

// ---- Start-up ----

struct AbsentCase {
    const char* name;
    bool attachK61;  // an unrelated K61 application is attached (the file names no target)
    // Builds, in the test's own directory, the path that is given to Start. It may write a real
    // file or only name a path that is missing or is not a file.
    std::function<std::string(CTestDir&)> makeFile;
    // Expected status line after start-up. It shows how the model is named: a known file model is
    // named, and anything unreadable gives "Unknown Device".
    const char* status;
};
// Google Test prints a parameter through PrintTo, so failures name the case and do not dump the
// lambda.
void PrintTo(const AbsentCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUpWithoutTarget : public UpdateRoad, public ::testing::WithParamInterface<AbsentCase> {};

// Start-up with a file whose target is absent, or with no usable file at all, must only report it:
// no autostart timer, no button change, no box, no START even after long loop time, and no end of
// the dialog.
TEST_P(StartUpWithoutTarget, NamesTheModelAndWaitsForAnotherFile) {
    const AbsentCase& c = GetParam();
    // The attached device lets the cases whose file names no target show that a device on the bus
    // is not adopted just because it is there.
    if (c.attachK61)
        Attach(Device(3));
    Start(c.makeFile(m_dir));

    EXPECT_EQ(m_dlg->Status(), c.status);
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_TRUE(m_loopLog.ArmTimes(TIMER_AUTOSTART).empty());
    EXPECT_TRUE(m_view.ButtonChanges().empty());  // the update button stays visible
    EXPECT_TRUE(m_view.Boxes().empty());
    // Twenty seconds of loop time, so any timer or post the start-up might have made would have
    // fired before the checks below.
    m_loop.RunFor(20'000);
    EXPECT_TRUE(m_loopLog.PostTimes(ID_START).empty());
    EXPECT_FALSE(m_view.Ended().has_value());
}

// Five ways of finding no target. A readable K61 file keeps its model name in the status. An id
// pair the program does not know, a missing path, a directory, and a header too short to hold its
// ids all give "Unknown Device".
INSTANTIATE_TEST_SUITE_P(
    Files, StartUpWithoutTarget,
    ::testing::Values(
        AbsentCase{"KnownModel", false,
                   [](CTestDir& d) { return d.Write("K61_0100_a.suf", PackSuf(K61, Image())); },
                   "Orvik K61 Wired I can not find the device."},
        AbsentCase{"UnknownPair", false,
                   [](CTestDir& d) {
                       // Ids that name no known model, so the status cannot name one.
                       return d.Write("X_0100_a.suf", PackSuf({0x1234, 0x5678}, Image()));
                   },
                   "Unknown Device I can not find the device."},
        AbsentCase{"MissingFile", true, [](CTestDir& d) { return d.Path("nothing_here.suf"); },
                   "Unknown Device I can not find the device."},
        AbsentCase{"Directory", true,
                   [](CTestDir& d) {
                       // The path exists and ends in .suf but is a directory, so opening it as a
                       // file must fail like a missing file.
                       std::filesystem::create_directory(d.Path("a_dir.suf"));
                       return d.Path("a_dir.suf");
                   },
                   "Unknown Device I can not find the device."},
        AbsentCase{"FileTooShortToNameATarget", true,
                   [](CTestDir& d) {
                       std::vector<uint8_t> header = PackSuf(K61, Image());
                       // Cut one byte short of SUF_IDS_END, so the header stops just before its id
                       // fields are complete.
                       header.resize(SUF_IDS_END - 1);
                       return d.Write("K61_0100_short.suf", header);
                   },
                   "Unknown Device I can not find the device."}),
    CaseName<AbsentCase>);

// With no file, start-up stays idle. No status, no file version, no timers, and the update button
// visible. The engineering target falls back to the default ids, labelled as 0x plus four hex
// digits.
TEST_F(UpdateRoad, StartedWithoutArgumentsIsIdleWithTheEngineeringIds) {
    Attach(Device(3));
    Start("");
    m_loop.RunFor(20'000);
    EXPECT_EQ(m_dlg->Status(), "");
    EXPECT_EQ(m_dlg->FileVersion(), "");
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_TRUE(m_loopLog.TimersArmed().empty());
    EXPECT_TRUE(m_view.ButtonVisible());
    EXPECT_EQ(m_dlg->TargetVid(), DEFAULT_ENGINEERING_VID);
    EXPECT_EQ(m_dlg->TargetPid(), DEFAULT_ENGINEERING_PID);
    EXPECT_EQ(m_dlg->VidLabel(), "0x6C20");
    EXPECT_EQ(m_dlg->PidLabel(), "0x1A01");
}

// failTimers makes every arming fail. The controller still marks the update as requested, shows
// exactly one error box, and never posts START, because no timer exists to send it.
TEST_F(UpdateRoad, ATimerThatCannotBeArmedIsReported) {
    Attach(Device(3, K61, true));
    m_loopLog.failTimers = true;
    Start(File("K61_0100_a.suf", K61, Image()));
    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text, "ERROR: Failed to set timer!");
    EXPECT_TRUE(m_dlg->UpdateRequested());
    m_loop.RunFor(20'000);
    EXPECT_TRUE(m_loopLog.PostTimes(ID_START).empty());
}

// Each time the target's loader shows up, the autostart timer is armed again. Re-arming replaces
// the pending start instead of adding a second one. With arms at about 0 and 2000 ms, the only
// START lands at the second arm plus AUTOSTART_PERIOD_MS.
TEST_F(UpdateRoad, TimerAutostartArmedTwiceStartsOnceFiveSecondsAfterTheLastArming) {
    SimDeviceConfig config = Device(3);
    config.reenumerationMs = 2000;  // the loader arrives two seconds after start-up
    Attach(config);
    Start(File("K61_0100_a.suf", K61, Image()));
    // Runs until the first START is posted, then ten more seconds, so a second START from the
    // first arming would have been logged.
    ASSERT_TRUE(RunUntil([this] { return !m_loopLog.PostTimes(ID_START).empty(); }));
    m_loop.RunFor(10'000);

    const std::vector<int64_t> arms = m_loopLog.ArmTimes(TIMER_AUTOSTART);
    ASSERT_EQ(arms.size(), 2u);
    // 1900 rather than 2000 leaves room for loop timing around the two-second re-enumeration.
    EXPECT_GT(arms[1] - arms[0], 1900);  // the loader arrived about two seconds later
    const std::vector<int64_t> starts = m_loopLog.PostTimes(ID_START);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], arms[1] + AUTOSTART_PERIOD_MS);
}

// ---- Sessions ----

TEST_F(UpdateRoad, StartWhileASessionRunsIsIgnored) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = DropOnTheLoader(image);
    ASSERT_TRUE(m_dlg->UpdateRequested());

    CHold hold;
    // The session's progress-range call blocks at the hold until Release. Commands issued before
    // Release therefore meet a session that is surely running.
    m_view.onProgressRange = hold.Here();
    m_dlg->OnCommand(ID_START);
    hold.WaitReached();  // the session is surely running
    // Both start commands arrive mid-session. The counts below prove they were dropped, not queued
    // for a second run.
    m_dlg->OnCommand(ID_FWSTART);
    m_dlg->OnCommand(ID_START);
    // Cleared before Release so that no later progress-range call stops at the hold again.
    m_view.onProgressRange = nullptr;
    hold.Release();
    ASSERT_TRUE(RunUntilEnded());

    EXPECT_EQ(m_view.CountStatus("Update in progress~"), 1);
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

// The controller's destructor must wait for a running session, not cut it off. The checks on the
// device after reset only pass if the session finished writing and restarted the device.
TEST_F(UpdateRoad, DestroyingTheControllerWaitsForTheRunningSession) {
    const std::vector<uint8_t> image = Image(0x8000);
    CSimDevice& device = DropOnTheLoader(image);
    CHold hold;
    m_view.onProgressRange = hold.Here();
    m_dlg->OnCommand(ID_START);
    hold.WaitReached();
    // The session goes on only once the destructor has had time to begin.
    std::thread releaser([&hold] {
        // The 20 ms delay gives reset() time to enter the destructor before the session is let go,
        // so the destructor really does the waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold.Release();
    });

    m_dlg.reset();  // the view stays attached until the destructor has returned
    // Detached only after reset has returned, because the session still reports to the view while
    // the destructor waits for it.
    m_view.Attach(nullptr);
    releaser.join();

    // The session ran to its end: the image is written and the device restarted.
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_FALSE(device.InLoader());
}

TEST_F(UpdateRoad, ClosingDuringASessionWithABlockingWindowLetsTheControllerBeDestroyed) {
    // The view now serves worker calls only through the loop, the way the Windows window serves
    // them on its own thread. A worker's call waits until the loop turns.
    m_view.ServeCallsOnLoop();
    const std::vector<uint8_t> image = Image(0x8000);
    CSimDevice& device = DropOnTheLoader(image);
    m_dlg->OnCommand(ID_START);
    // The window serves the session's progress for a while, then stops serving it, and the
    // session waits in its next progress call.
    ASSERT_TRUE(RunUntil([this] { return m_view.Positions().size() >= 3; }));
    // The worker is now blocked inside a view call. This is the state in which a join in the
    // destructor could hang.
    m_view.WaitUntilAWorkerWaits();

    // The answer is queued before ID_CANCEL, so the close question gets Yes with no user in
    // between.
    m_view.AnswerNextBox(MessageBoxResult::Yes);
    m_dlg->OnCommand(ID_CANCEL);  // "Do you want to exit?" answered Yes
    ASSERT_EQ(m_view.Ended(), DialogResult::Cancel);

    // The controller is destroyed (on a helper thread only so that a deadlock ends the test
    // instead of hanging it): a worker still waiting for the window would keep the
    // destructor's join from ever returning.
    CSemaphore destroyed{0};
    std::thread destroyer([this, &destroyed] {
        m_dlg.reset();
        destroyed.release();
    });
    // A minute is far beyond a normal join. Aborting with a message turns a deadlock into a failed
    // run instead of a hung one.
    if (!destroyed.try_acquire_for(std::chrono::seconds(60))) {
        std::fprintf(stderr, "the controller's destructor did not return: deadlock\n");
        std::abort();
    }
    destroyer.join();
    m_view.Attach(nullptr);

    // Released by the end of the dialog, the session ran on to its end.
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    // The session's remaining calls after the end showed no boxes of their own.
    EXPECT_EQ(m_view.Boxes().size(), 1u);  // only the close question was shown
}

// While the session holds the image, a drop, the APROM check, the boot switch and Open are each
// ignored. The status keeps the session's text, only the info line notes the drop, and no dialog,
// save, box or device restart happens.
TEST_F(UpdateRoad, FilesDumpsAndBootSwitchesAreIgnoredWhileASessionUsesTheImage) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = DropOnTheLoader(image);
    CHold hold;
    m_view.onProgressRange = hold.Here();
    m_dlg->OnCommand(ID_START);
    hold.WaitReached();  // the session is about to descramble the image

    const std::string dropped = File("K61_0200_b.suf", K61, Image(0x200));
    const std::string status = m_dlg->Status();
    m_dlg->OnDropFiles({dropped});
    m_dlg->OnCommand(ID_APROM_CHECK);
    m_dlg->OnCommand(ID_APROM_BOOT);
    m_dlg->OnCommand(ID_OPEN);
    // Noted only: the session's status and image stay.
    EXPECT_EQ(m_dlg->Status(), status);
    EXPECT_EQ(m_dlg->Info(), DROP_IGNORED);
    EXPECT_TRUE(m_view.SaveSpecs().empty());
    EXPECT_EQ(m_view.OpenDialogs(), 0);
    EXPECT_TRUE(device.InLoader());
    EXPECT_TRUE(m_view.Boxes().empty());

    m_view.onProgressRange = nullptr;
    hold.Release();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

// Two dropped files raise a box. While that box is up, START runs and the session reaches its
// image. When the drop handling resumes after the box, it must see the session and leave the image
// alone.
TEST_F(UpdateRoad, ADropWhoseBoxLetASessionStartLeavesTheSessionsImageAlone) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = DropOnTheLoader(image);

    // Two files dropped: while their box is up, the automatic start's START is handled and
    // the session reaches its image.
    CHold hold;
    m_view.onProgressRange = hold.Here();
    // The hook clears itself first, so only the first box starts the session.
    m_view.onMessageBox = [&] {
        m_view.onMessageBox = nullptr;
        m_dlg->OnCommand(ID_START);
        hold.WaitReached();
    };
    const std::string dropped = File("K61_0200_b.suf", K61, Image(0x200));
    m_dlg->OnDropFiles({dropped, File("K61_0300_c.suf", K61, Image(0x300))});
    // The dropped path did not become the status.
    EXPECT_NE(m_dlg->Status(), dropped);  // noted only
    EXPECT_EQ(m_dlg->Info(), DROP_IGNORED);

    m_view.onProgressRange = nullptr;
    hold.Release();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    // The one box is the one the two dropped files raised.
    EXPECT_EQ(m_view.Boxes().size(), 1u);
}

// While the Open dialog's worker holds the device, the version timer does not query it. It re-arms
// itself and leaves the status empty. Once the dialog is cancelled, the version is read from the
// device.
TEST_F(UpdateRoad, VersionDisplayWaitsWhileAnotherWorkerUsesTheDevice) {
    CSimDevice& device = Attach(Device(3));
    ListenToBus();
    m_dlg->OnInitDialog("");
    CHold hold;
    m_view.onOpenDialog = hold.Here();
    m_dlg->OnCommand(ID_OPEN);
    hold.WaitReached();

    // Arm count taken before the tick, so exactly one more arming shows the timer asked again.
    const size_t armed = m_loopLog.ArmTimes(TIMER_SHOWVERSION).size();
    m_dlg->OnTimer(TIMER_SHOWVERSION);
    EXPECT_EQ(m_loopLog.ArmTimes(TIMER_SHOWVERSION).size(), armed + 1);  // asked again later
    EXPECT_EQ(m_dlg->Status(), "");

    // Exchange count taken before release, so a higher count later proves the version came from
    // the device.
    const int exchanges = device.ExchangeCount();
    m_view.onOpenDialog = nullptr;
    hold.Release();  // the dialog is cancelled
    ASSERT_TRUE(RunUntil([this] { return !m_dlg->Status().empty(); }));
    EXPECT_GT(device.ExchangeCount(), exchanges);
    EXPECT_NE(m_dlg->Status().find("Ver 1.00"), std::string::npos) << m_dlg->Status();
}

// START during an Open dialog is held, not dropped. It runs the session as soon as the dialog
// ends, without a timer or a posted START.
TEST_F(UpdateRoad, StartWaitsWhileAFileIsBeingOpenedAndRunsOnceTheDialogIsCancelled) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = DropOnTheLoader(image);
    CHold hold;
    m_view.onOpenDialog = hold.Here();
    m_dlg->OnCommand(ID_OPEN);
    hold.WaitReached();

    m_dlg->OnCommand(ID_START);
    // Nothing has started while the dialog is still open.
    EXPECT_EQ(m_view.CountStatus("Update in progress~"), 0);

    m_view.onOpenDialog = nullptr;
    hold.Release();  // the dialog is cancelled
    ASSERT_TRUE(RunUntilEnded());

    // The waiting START ran the session: no timer or later command started it.
    EXPECT_EQ(m_view.CountStatus("Update in progress~"), 1);
    EXPECT_TRUE(m_loopLog.PostTimes(ID_START).empty());
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

// ---- Device notifications ----

struct FamilyCase {
    const char* name;
    int family;
};
void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << c.name;
}

class LoaderNotification : public UpdateRoad, public ::testing::WithParamInterface<FamilyCase> {};

// A loader arriving with no update pending only records its family code. The loader is not marked
// ready, and no status or timer appears.
TEST_P(LoaderNotification, ArrivalWithoutAnUpdateOnlyRecordsTheFamily) {
    ListenToBus();
    m_dlg->OnInitDialog("");
    Attach(Device(GetParam().family, K61, true));
    // A hundred milliseconds of loop time lets the arrival notification be handled.
    m_loop.RunFor(100);
    EXPECT_EQ(m_dlg->ChipFamilyCode(), GetParam().family);
    EXPECT_FALSE(m_dlg->LoaderReady());
    EXPECT_EQ(m_dlg->Status(), "");
    EXPECT_TRUE(m_loopLog.TimersArmed().empty());
}

// Once a drop has made the loader ready, unplugging it clears the flag whatever its family.
TEST_P(LoaderNotification, RemovalOfAnyLoaderClearsTheLoaderFlag) {
    CSimDevice& device = Attach(Device(GetParam().family, K61, true));
    ListenToBus();
    m_dlg->OnInitDialog("");
    m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, Image())});
    Settle();
    ASSERT_TRUE(m_dlg->LoaderReady());

    m_bus.Unplug(device);
    m_loop.RunFor(100);
    EXPECT_FALSE(m_dlg->LoaderReady());
}

// Each family code runs both loader tests above.
INSTANTIATE_TEST_SUITE_P(Families, LoaderNotification,
                         ::testing::Values(FamilyCase{"A", 3}, FamilyCase{"B", 7},
                                           FamilyCase{"C", 5}, FamilyCase{"D", 6}),
                         CaseName<FamilyCase>);

// ---- Close question ----

struct CloseCase {
    const char* name;
    // Whether start-up was given an acceptable K61 file.
    bool fileAccepted;
    // Whether START is issued before the close request.
    bool sessionRunning;
    // Answer queued for the close question, if one is asked.
    MessageBoxResult answer;
    // Whether the close question is expected.
    bool asked;
    // Whether the dialog is expected to end with Cancel.
    bool ends;
};
void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class CloseButton : public UpdateRoad, public ::testing::WithParamInterface<CloseCase> {};

// Closing with no pending update ends the dialog at once. With a file or a running session, it
// asks first. A No answer changes nothing, and the autostart deadline stays where it was.
TEST_P(CloseButton, AsksOnlyWhileAnUpdateIsPending) {
    const CloseCase& c = GetParam();
    Attach(Device(3, K61, true));
    Start(c.fileAccepted ? File("K61_0100_a.suf", K61, Image(0x8000)) : "");
    if (c.sessionRunning)
        m_dlg->OnCommand(ID_START);
    // Deadline recorded before closing, to prove a No answer neither cancels nor re-arms the
    // autostart.
    const std::optional<int64_t> deadline = m_loop.TimerDeadline(TIMER_AUTOSTART);

    m_view.AnswerNextBox(c.answer);
    m_dlg->OnCommand(ID_CANCEL);

    const std::vector<ShownBox> boxes = m_view.Boxes();
    if (c.asked) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Updating firmware. \nDo you want to exit?");
        EXPECT_EQ(boxes[0].kind, MessageBoxKind::Question);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    if (c.ends) {
        EXPECT_EQ(m_view.Ended(), DialogResult::Cancel);
    } else {
        // Nothing changed: the update still waits for its timer.
        EXPECT_FALSE(m_view.Ended().has_value());
        EXPECT_TRUE(m_dlg->UpdateRequested());
        EXPECT_EQ(m_loop.TimerDeadline(TIMER_AUTOSTART), deadline);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CloseButton,
    ::testing::Values(CloseCase{"NoFile", false, false, MessageBoxResult::Yes, false, true},
                      CloseCase{"FileAnsweredYes", true, false, MessageBoxResult::Yes, true, true},
                      CloseCase{"FileAnsweredNo", true, false, MessageBoxResult::No, true, false},
                      CloseCase{"SessionAnsweredYes", true, true, MessageBoxResult::Yes, true,
                                true}),
    CaseName<CloseCase>);

// ---- Engineering commands ----

struct EditCase {
    const char* text;
    uint16_t value;
    const char* label;
};

// Both id edits parse hex with or without a 0x or 0X prefix and skip leading spaces. Parsing stops
// at the first non-hex character, and only the low 16 bits are kept. So "12345" gives 0x2345,
// "1ag" gives 0x1A, and "", "zz" and "0x" give 0. Labels are 0x plus four upper-case digits.
TEST_F(UpdateRoad, EngineeringEditsParseHexadecimalAndShowFourDigits) {
    const EditCase cases[] = {
        {"7f", 0x7F, "0x007F"},      {"0x7F", 0x7F, "0x007F"}, {"0X7f", 0x7F, "0x007F"},
        {"12345", 0x2345, "0x2345"}, {"", 0, "0x0000"},        {"zz", 0, "0x0000"},
        {"  1a", 0x1A, "0x001A"},    {"1ag", 0x1A, "0x001A"},  {"C301", 0xC301, "0xC301"},
        {"0x", 0, "0x0000"},
    };
    Start("");
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.text);
        m_dlg->OnEditChange(IDC_EDIT_VID, c.text);
        EXPECT_EQ(m_dlg->TargetVid(), c.value);
        EXPECT_EQ(m_dlg->VidLabel(), c.label);
        m_dlg->OnEditChange(IDC_EDIT_PID, c.text);
        EXPECT_EQ(m_dlg->TargetPid(), c.value);
        EXPECT_EQ(m_dlg->PidLabel(), c.label);
    }
}

// Ver Check shows the answer in a box. The device's version {1, 0, 5} appears as "0x10005". Under
// a PID that no device answers to, it shows "0x0".
TEST_F(UpdateRoad, VerCheckShowsTheVersionOfTheEnteredTarget) {
    SimDeviceConfig config = Device(3);
    config.version = {1, 0, 5};
    Attach(config);
    Start("");
    m_dlg->OnCommand(ID_VER_CHECK);
    Settle();
    // PID changed to 1A02 so that the second check reaches no device.
    m_dlg->OnEditChange(IDC_EDIT_PID, "1A02");  // nothing answers under these ids
    m_dlg->OnCommand(ID_VER_CHECK);
    Settle();

    const std::vector<ShownBox> boxes = m_view.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "0x10005");
    EXPECT_EQ(boxes[1].text, "0x0");
}

// The boot command releases the loaded image buffer and takes the device out of its loader. Within
// a second it is back on the bus, still attached.
TEST_F(UpdateRoad, ApromBootRestartsTheLoaderAndReleasesTheImage) {
    CSimDevice& device = Attach(Device(3, K61, true));
    ListenToBus();
    m_dlg->OnInitDialog("");
    m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, Image())});
    Settle();
    ASSERT_FALSE(g_APROMBuff.empty());

    m_dlg->OnCommand(ID_APROM_BOOT);
    Settle();
    EXPECT_TRUE(g_APROMBuff.empty());
    m_loop.RunFor(1000);
    EXPECT_FALSE(device.InLoader());
    EXPECT_TRUE(device.Attached());
}

// Unhandled ids, including one that matches no command, do nothing. No box, post, timer, worker,
// status or end follows, even after ten seconds of loop time.
TEST_F(UpdateRoad, CommandsWithoutAHandlerChangeNothing) {
    Attach(Device(3, K61, true));
    Start("");
    const int ids[] = {ID_FWSTOP,   ID_DOWNLOADSWINFO, ID_SWDOWNLOAD,    ID_DOWNLOADSW,
                       ID_DOWNLOAD, ID_FWDOWNLOAD,     ID_FWINFODOWNLAD, 12345};
    for (int id : ids) {
        m_dlg->OnCommand(id);
    }
    m_loop.RunFor(10'000);
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_TRUE(m_loopLog.Posted().empty());
    EXPECT_TRUE(m_loopLog.TimersArmed().empty());
    EXPECT_FALSE(m_dlg->AnyWorkerRunning());
    EXPECT_EQ(m_dlg->Status(), "");
    EXPECT_FALSE(m_view.Ended().has_value());
}

// ---- Stopwatch ----

TEST_F(UpdateRoad, StopwatchAccumulatesAcrossStartsAndResetsOnStop) {
    Start("");
    EXPECT_FALSE(m_view.CounterVisible());

    m_dlg->OnCommand(ID_WATCH_START);
    EXPECT_TRUE(m_view.CounterVisible());
    m_loop.RunFor(1000);
    EXPECT_EQ(m_view.CounterText(), "00:00:01.000");
    m_dlg->OnCommand(ID_WATCH_START);  // a second Start keeps the accumulated time
    m_loop.RunFor(500);
    EXPECT_EQ(m_view.CounterText(), "00:00:01.500");

    m_dlg->OnCommand(ID_STOP);  // STOP: zero, counter stays, progress untouched
    EXPECT_EQ(m_view.CounterText(), "00:00:00.000");
    EXPECT_TRUE(m_view.CounterVisible());
    EXPECT_FALSE(m_loop.IsTimerArmed(TIMER_STOPWATCH));
    EXPECT_TRUE(m_view.Positions().empty());

    m_dlg->OnCommand(ID_WATCH_START);
    m_loop.RunFor(300);
    EXPECT_EQ(m_view.CounterText(), "00:00:00.300");
    m_dlg->OnCommand(ID_WATCH_STOP);  // Stop: zero, progress 0, counter hidden
    EXPECT_EQ(m_view.CounterText(), "00:00:00.000");
    EXPECT_FALSE(m_view.CounterVisible());
    EXPECT_EQ(m_view.Positions(), std::vector<int>{0});
    EXPECT_FALSE(m_loop.IsTimerArmed(TIMER_STOPWATCH));
}

}  // namespace
