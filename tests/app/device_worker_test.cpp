// The device worker: the rules of who waits behind whom and what is dropped while the device
// is busy, the worker's own order and end, and the proof that the window thread never talks
// to the device.
#include <set>

#include "app/recording_backend.h"
#include "app/road_fixture.h"

namespace {

using namespace road;

// The jobs the row and idle tests walk; a job missing from this list is checked by neither.
constexpr DeviceJob ALL_JOBS[] = {
    DeviceJob::StartUp,      DeviceJob::DropFile,         DeviceJob::OpenFile,
    DeviceJob::Session,      DeviceJob::VersionDisplay,   DeviceJob::VersionCheck,
    DeviceJob::Dump,         DeviceJob::ApromBoot,        DeviceJob::LdromBoot,
    DeviceJob::InfoDownload, DeviceJob::FirmwareDownload, DeviceJob::ApplyDownload,
};

// Counts the rows of DEVICE_JOB_RULES for each job: zero means the job has no rule and two means a
// duplicate. RuleFor must also return that same row. The streamed int names a failing job by its
// enum value.
TEST(DeviceJobRules, EveryJobHasOneRow) {
    for (const DeviceJob job : ALL_JOBS) {
        int rows = 0;
        for (const DeviceJobRule& rule : DEVICE_JOB_RULES)
            rows += rule.job == job ? 1 : 0;
        EXPECT_EQ(rows, 1) << static_cast<int>(job);
        EXPECT_EQ(RuleFor(job).job, job);
    }
}

// An empty in-flight list and no download must give Run for every job, so no rule refuses on an
// idle device.
TEST(DeviceJobRules, AnIdleDeviceRunsEveryJob) {
    for (const DeviceJob job : ALL_JOBS)
        EXPECT_EQ(Admit(job, {}, false), Admission::Run) << static_cast<int>(job);
}

// One row of the parameter table: the job asked for, the jobs already running on the worker,
// whether a download runs, and the admission Admit must return.
struct AdmitCase {
    const char* name;
    DeviceJob job;
    std::vector<DeviceJob> inFlight;
    bool downloading;
    Admission expected;
};
// Makes gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const AdmitCase& c, std::ostream* os) {
    *os << c.name;
}

// Each AdmitCase of the table below becomes its own named test of this fixture.
class DeviceJobRule : public ::testing::TestWithParam<AdmitCase> {};

// Admit is called directly, with no worker or device, so each row checks only the decision.
TEST_P(DeviceJobRule, DecidesTheCommand) {
    const AdmitCase& c = GetParam();
    EXPECT_EQ(Admit(c.job, c.inFlight, c.downloading), c.expected);
}

// One case per rule of the table (and the one-at-a-time rule of the jobs that queue or ask
// again).
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceJobRule,
    ::testing::Values(AdmitCase{.name = "StartWaitsBehindAFileBeingOpened",
                                .job = DeviceJob::Session,
                                .inFlight = {DeviceJob::OpenFile},
                                .downloading = false,
                                .expected = Admission::Run},
                      AdmitCase{.name = "StartWhileASessionRunsIsDropped",
                                .job = DeviceJob::Session,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "StartUpQueues",
                                .job = DeviceJob::StartUp,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Run},
                      AdmitCase{.name = "DropWhileASessionRunsIsDropped",
                                .job = DeviceJob::DropFile,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "DropWhileADownloadRunsIsDropped",
                                .job = DeviceJob::DropFile,
                                .inFlight = {},
                                .downloading = true,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "OpenWhileAVersionDisplayRunsIsDropped",
                                .job = DeviceJob::OpenFile,
                                .inFlight = {DeviceJob::VersionDisplay},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "OpenWhileAFileIsBeingOpenedIsDropped",
                                .job = DeviceJob::OpenFile,
                                .inFlight = {DeviceJob::OpenFile},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "VersionDisplayAsksAgainBehindASession",
                                .job = DeviceJob::VersionDisplay,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::AskAgainLater},
                      AdmitCase{.name = "VersionDisplayAsksAgainBehindADownload",
                                .job = DeviceJob::VersionDisplay,
                                .inFlight = {},
                                .downloading = true,
                                .expected = Admission::AskAgainLater},
                      AdmitCase{.name = "VersionDisplayWhileOneRunsIsDropped",
                                .job = DeviceJob::VersionDisplay,
                                .inFlight = {DeviceJob::VersionDisplay},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "VerCheckWhileBusyIsDropped",
                                .job = DeviceJob::VersionCheck,
                                .inFlight = {DeviceJob::DropFile},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "DumpWhileBusyIsDropped",
                                .job = DeviceJob::Dump,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "ApromBootWhileBusyIsDropped",
                                .job = DeviceJob::ApromBoot,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "LdromBootWhileBusyIsDropped",
                                .job = DeviceJob::LdromBoot,
                                .inFlight = {DeviceJob::OpenFile},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "InfoDownloadWhileBusyIsDropped",
                                .job = DeviceJob::InfoDownload,
                                .inFlight = {DeviceJob::Session},
                                .downloading = false,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "FirmwareDownloadWhileADownloadRunsIsDropped",
                                .job = DeviceJob::FirmwareDownload,
                                .inFlight = {},
                                .downloading = true,
                                .expected = Admission::Drop},
                      AdmitCase{.name = "ApplyWhileBusyIsReported",
                                .job = DeviceJob::ApplyDownload,
                                .inFlight = {DeviceJob::VersionDisplay},
                                .downloading = false,
                                .expected = Admission::ReportBusy}),
    CaseName<AdmitCase>);

// ---- The worker ----

TEST(DeviceWorker, RunsWorkInTheOrderPostedOnItsOwnThread) {
    // Five tasks are posted before any wait, so the order shown is the worker's queue order.
    CDeviceWorker worker;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    // `i` is captured by value so each task records its own index; `order` and `threads` are
    // shared by reference.
    for (int i = 0; i < 5; ++i) {
        worker.Post([&, i] {
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
        });
    }
    // The test then reads `order` and `threads` without a lock, so it relies on WaitIdle returning
    // only after all five ran.
    worker.WaitIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // One id in the set means all five ran on one thread; the next lines tie it to ThreadId and
    // show it is not the test's thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_EQ(*threads.begin(), worker.ThreadId());
    EXPECT_NE(worker.ThreadId(), std::this_thread::get_id());
}

TEST(DeviceWorker, StopLetsTheRunningWorkEndAndDropsTheWaitingWork) {
    CDeviceWorker worker;
    // The first task stops at Here() until Release, so it is running, not queued, when Stop is
    // called.
    CHold hold;
    bool firstEnded = false;
    bool secondRan = false;
    worker.Post([&] {
        hold.Here()();
        firstEnded = true;
    });
    // Queued behind the held task, this task is still waiting when Stop comes.
    worker.Post([&] { secondRan = true; });
    // Stop must not be called before the first task is running, or both tasks would only be
    // waiting work.
    hold.WaitReached();
    // Release comes from another thread after 20 ms because this thread is inside Stop by then.
    // Releasing before Stop could let the worker reach the second task before Stop drops it.
    std::thread releaser([&hold] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        hold.Release();
    });
    worker.Stop();
    releaser.join();
    // Checked after Stop, so it holds only if Stop does not return before the running task ends.
    EXPECT_TRUE(firstEnded);
    EXPECT_FALSE(secondRan);
}

// ---- Who talks to the device ----

class DeviceOwner : public UpdateRoad {
protected:
    // Installed after the base SetUp, so every backend call of the road is recorded along with the
    // thread that made it.
    void SetUp() override {
        UpdateRoad::SetUp();
        SetHidBackend(&m_recorder);
    }
    // Every backend call so far came from the device worker; returns how many there were.
    size_t ExpectAllOnTheDeviceWorker() {
        // A snapshot of the calls so far: each must be off the test (window) thread and on the
        // dialog's device thread. The count is returned so callers can show new calls were made.
        const std::vector<BackendCall> calls = m_recorder.Calls();
        for (const BackendCall& call : calls) {
            EXPECT_NE(call.thread, std::this_thread::get_id()) << call.what << " on the window";
            EXPECT_EQ(call.thread, m_dlg->DeviceThreadId()) << call.what;
        }
        return calls.size();
    }

    // Built from the base's m_bus, which already exists because base classes are constructed
    // before members.
    CRecordingBackend m_recorder{m_bus};
};

// More than 100 calls shows a real update exchange happened, so "all on the worker" is not met by
// doing nothing.
TEST_F(DeviceOwner, AWholeRoadTalksToTheDeviceOnlyFromTheDeviceWorker) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = Attach(Device(3));
    Start(File("K61_0100_a.suf", K61, image));
    ASSERT_TRUE(RunUntilEnded());
    ASSERT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_GT(ExpectAllOnTheDeviceWorker(), 100u);
}

TEST_F(DeviceOwner, VerCheckDumpAndDropTalkToTheDeviceOnlyFromTheDeviceWorker) {
    const std::vector<uint8_t> image = Image();
    CSimDevice& device = Attach(Device(3));
    // Started with no file, so each device command below is given by hand.
    Start("");

    m_dlg->OnCommand(ID_VER_CHECK);
    Settle();
    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text, "0x10000");
    // Each following step must raise the call count, so that step itself talked to the device and
    // its calls were checked too.
    const size_t afterVersion = ExpectAllOnTheDeviceWorker();
    EXPECT_GT(afterVersion, 0u);

    // Scripted before the command so the save dialog answers with this path. The dump must then be
    // saved with no failed reads.
    m_view.saveAnswer = m_dir.Path("dump.bin");
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    ASSERT_TRUE(m_dlg->LastDump().saved);
    EXPECT_EQ(m_dlg->LastDump().failedReads, 0u);
    const size_t afterDump = ExpectAllOnTheDeviceWorker();
    EXPECT_GT(afterDump, afterVersion);

    // A dropped file runs the whole update road; the check below compares the device's APROM with
    // the image.
    m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, image)});
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_GT(ExpectAllOnTheDeviceWorker(), afterDump);
}

// ---- Outcomes ----

TEST_F(UpdateRoad, EachRunEndsWithOneOutcome) {
    // One completed run gives exactly one outcome, of the update road's kind.
    SimDeviceConfig config = Device(3);
    config.version = {1, 0, 5};
    Attach(config);
    Start(File("K61_0100_a.suf", K61, Image()));
    ASSERT_TRUE(RunUntilEnded());

    const std::vector<TimedOutcome> outcomes = m_view.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome.run, RunKind::UpdateRoad);
    EXPECT_EQ(outcomes[0].outcome.outcome, Outcome::Completed);
    // The road's outcome comes with its last status, before the automatic close.
    EXPECT_LE(outcomes[0].atMs + AUTOCLOSE_PERIOD_MS, m_view.EndedAtMs());
}

// Nothing is attached, so the outcome comes from starting itself: a readable reason containing
// "not attached" and a non-empty next step.
TEST_F(UpdateRoad, AbsentTargetIsTheStartUpRoadsOutcome) {
    Start(File("K61_0100_a.suf", K61, Image()));
    const std::vector<TimedOutcome> outcomes = m_view.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome.run, RunKind::UpdateRoad);
    EXPECT_EQ(outcomes[0].outcome.outcome, Outcome::DeviceNotAttached);
    EXPECT_NE(outcomes[0].outcome.reason.find("not attached"), std::string::npos);
    EXPECT_FALSE(outcomes[0].outcome.nextStep.empty());
}

// The fault's 250 picks a write of the image per its comment. The road is run until an outcome
// appears, not until it ends, because the window stays open.
TEST_F(UpdateRoad, AFailedSessionOfARefusingDeviceEndsTheRoadWithItsReason) {
    SimDeviceConfig config = Device(3, K61, true);
    config.fault = SimFault{SimFault::Kind::Status0, 250};  // a write of the image
    Attach(config);
    Start(File("K61_0100_a.suf", K61, Image(0x2000)));
    ASSERT_TRUE(RunUntil([this] { return !m_view.Outcomes().empty(); }));
    const std::vector<ShownBox> boxes = m_view.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].text, "Write Verifyed Failed!");
    const std::vector<TimedOutcome> outcomes = m_view.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome.outcome, Outcome::Failed);
    EXPECT_EQ(outcomes[0].outcome.reason, "the update did not succeed");
    EXPECT_FALSE(m_view.Ended().has_value());  // the window stays for the user
}

// No device is attached; the outcomes come in command order, each tagged with its own run kind.
TEST_F(UpdateRoad, VerCheckAndDumpEndWithTheirOutcomes) {
    Start("");
    m_dlg->OnCommand(ID_VER_CHECK);  // nothing attached
    Settle();
    m_view.saveAnswer = m_dir.Path("dump.bin");
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    const std::vector<TimedOutcome> outcomes = m_view.Outcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].outcome.run, RunKind::VersionCheck);
    EXPECT_EQ(outcomes[0].outcome.outcome, Outcome::DeviceNotAttached);
    EXPECT_EQ(outcomes[1].outcome.run, RunKind::Dump);
    EXPECT_EQ(outcomes[1].outcome.outcome, Outcome::DeviceNotAttached);
}

}  // namespace
