// Road tests of what follows a fault: each ends in a state the user can go on from.
#include <atomic>
#include <thread>
#include <utility>

#include "app/road_fixture.h"

namespace {

using namespace road;

constexpr const char* NOT_RESTARTED =
    "The device did not restart. Unplug it and plug it in again to resume the update.";
constexpr const char* UPDATE_FAILED =
    "The update failed. Unplug the device and plug it in again to retry, or click UPDATE.";
constexpr const char* DEVICE_LOST =
    "The device was disconnected. Plug it in again and the update resumes.";

// Exchanges of one default-family session on a loader, for Image(): the identity reads and
// the erase, then the writes; the restart command is the last.
constexpr int SESSION_EXCHANGES_BEFORE_WRITES = 75;
constexpr int SESSION_RESTART_EXCHANGE = 95;

class FaultRoad : public UpdateRoad {
protected:
    // A default-family loader that meets `fault` at the session's `exchange` and, when it
    // left, comes back `replugMs` later; the update dropped on the window and started.
    CSimDevice& StartWithFault(SimFault::Kind fault, int exchange, int replugMs) {
        SimDeviceConfig config = Device(3, K61, true);
        config.replugMs = replugMs;
        CSimDevice& device = Attach(config);
        ListenToBus();
        m_dlg->OnInitDialog("");
        m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, m_image)});
        Settle();
        EXPECT_TRUE(m_dlg->UpdateRequested());
        device.SetFault({fault, device.ExchangeCount() + exchange});
        m_dlg->OnCommand(ID_START);
        return device;
    }
    const std::vector<uint8_t> m_image = Image();
};

// ---- The device unplugged at its restart: the written image is not written again ----

struct LostRestartCase {
    const char* name;
    int replugMs;
    bool noticeFirst;  // away longer than the restart watch
};
void PrintTo(const LostRestartCase& c, std::ostream* os) {
    *os << c.name;
}

class LostRestart : public FaultRoad, public ::testing::WithParamInterface<LostRestartCase> {};

TEST_P(LostRestart, DeviceBackInItsLoaderIsSwitchedToItsNewApplicationAndTheRoadCompletes) {
    const LostRestartCase& c = GetParam();
    CSimDevice& device =
        StartWithFault(SimFault::Kind::Unplug, SESSION_RESTART_EXCHANGE, c.replugMs);
    // The image went in whole and the restart command found no device.
    ASSERT_TRUE(RunUntil([&] { return !device.Attached(); }));
    Settle();
    EXPECT_TRUE(m_dlg->ApromWritten());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(m_image.size())), m_image);

    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_TRUE(m_view.Boxes().empty()) << m_view.Boxes().front().text;
    EXPECT_FALSE(device.InLoader());
    EXPECT_TRUE(m_view.PostTimes(ID_START).empty());  // no second session
    EXPECT_EQ(m_view.CountStatus("Ready to update!"), 0);
    std::vector<std::string> road;
    if (c.noticeFirst)
        road.push_back(NOT_RESTARTED);
    road.push_back("Firmware update completed.");
    road.push_back(std::string(K61_NAME) + " (Ver 2.1A3)");
    ExpectStatusesInOrder(road);
    EXPECT_EQ(m_dlg->Info(), "Update Count = 1");
}

INSTANTIATE_TEST_SUITE_P(Replugs, LostRestart,
                         ::testing::Values(LostRestartCase{"AfterTheNotice", 25'000, true},
                                           LostRestartCase{"BeforeTheNotice", 5'000, false}),
                         CaseName<LostRestartCase>);

// ---- The loader back while the session's message is still open ----

TEST_F(FaultRoad, LoaderBackWhileTheFailuresBoxIsOpenStartsAgainOnceItIsAnswered) {
    std::atomic<bool> boxOpen{false};
    CHold hold;
    m_view.onMessageBox = [&] {
        if (!boxOpen.exchange(true))
            hold.Here()();  // only the first box stays open
    };
    CSimDevice& device =
        StartWithFault(SimFault::Kind::Unplug, SESSION_EXCHANGES_BEFORE_WRITES + 5, 1'000);
    ASSERT_TRUE(RunUntil([&] { return boxOpen.load(); }));
    hold.WaitReached();

    // The user leaves the box open: the loader comes back and its START comes and goes.
    m_clock.Advance(2'000);
    ASSERT_TRUE(RunUntil([&] { return m_view.CountStatus("Ready to update!") > 0; }, 0));
    m_clock.Advance(AUTOSTART_PERIOD_MS);
    ASSERT_TRUE(RunUntil([&] { return !m_view.PostTimes(ID_START).empty(); }, 0));
    for (int i = 0; i < 10; ++i)
        m_loop.RunOne();  // the START is refused: the session still runs

    hold.Release();
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(m_image.size())), m_image);
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
}

// ---- A failure with no device coming back: a way forward, no stale progress ----

struct DeadEndCase {
    const char* name;
    SimFault::Kind fault;
    const char* status;
};
void PrintTo(const DeadEndCase& c, std::ostream* os) {
    *os << c.name;
}

class FailureWithoutReturn : public FaultRoad, public ::testing::WithParamInterface<DeadEndCase> {};

TEST_P(FailureWithoutReturn, SaysWhatToDoClearsTheBarAndClosesWithoutAQuestion) {
    const DeadEndCase& c = GetParam();
    StartWithFault(c.fault, SESSION_EXCHANGES_BEFORE_WRITES + 5, -1);
    m_loop.RunFor(30'000);
    Settle();

    EXPECT_EQ(m_dlg->Status(), c.status);
    ASSERT_FALSE(m_view.Positions().empty());
    EXPECT_EQ(m_view.Positions().back(), 0);
    EXPECT_TRUE(m_view.ButtonVisible());
    const size_t boxes = m_view.Boxes().size();
    m_dlg->OnCommand(ID_CANCEL);
    EXPECT_EQ(m_view.Ended(), DialogResult::Cancel);
    EXPECT_EQ(m_view.Boxes().size(), boxes);  // nothing runs: no question
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureWithoutReturn,
    ::testing::Values(DeadEndCase{"NoReply", SimFault::Kind::NoReply, UPDATE_FAILED},
                      DeadEndCase{"Unplugged", SimFault::Kind::Unplug, DEVICE_LOST}),
    CaseName<DeadEndCase>);

TEST_F(FaultRoad, StoppedRoadResumesWhenTheDeviceIsPluggedInAgain) {
    CSimDevice& device =
        StartWithFault(SimFault::Kind::Unplug, SESSION_EXCHANGES_BEFORE_WRITES + 5, -1);
    m_loop.RunFor(30'000);
    Settle();
    ASSERT_EQ(m_dlg->Status(), DEVICE_LOST);
    m_bus.Replug(device);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(m_image.size())), m_image);
}

// ---- The automatic close under an open question ----

TEST_F(FaultRoad, AutomaticCloseWaitsForTheCloseQuestionsAnswer) {
    Attach(Device(3));
    Start(File("K61_0100_a.suf", K61, m_image));
    ASSERT_TRUE(RunUntil([this] { return m_view.CountStatus("Update in progress~") > 0; }));

    // The question stays open (its box runs the window's loop) past the version display.
    bool closedUnderTheBox = true;
    bool asked = false;
    m_view.onMessageBox = [&] {
        if (std::exchange(asked, true))
            return;
        m_loop.RunUntil([this] { return m_dlg->UpdateCount() == 1; }, ROAD_LIMIT_MS);
        m_loop.RunFor(10'000);
        closedUnderTheBox = m_view.Ended().has_value();
    };
    m_view.AnswerNextBox(MessageBoxResult::No);
    m_dlg->OnCommand(ID_CANCEL);

    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_FALSE(closedUnderTheBox);
    // Answered No: the waiting automatic close goes now.
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
}

}  // namespace
