// Road tests: the whole controller on the virtual bus, a fake window and a virtual clock,
// from start-up to the automatic close.
#include <span>

#include "app/road_fixture.h"
#include "isp/device_update.h"
#include "resources/ldrom_images.h"

namespace {

using namespace road;

// A stopped default-family road says what happened and what to do.
constexpr const char* UPDATE_FAILED =
    "The update failed. Unplug the device and plug it in again to retry, or click UPDATE.";

// The device's LDROM begins with the loader image carried for its application PID.
bool LdromHoldsCarriedLoader(const CSimDevice& device, uint16_t appPid) {
    const std::span<const uint8_t> image = FindLdromImage(SelectLdromVariant(appPid).resourceId);
    const std::vector<uint8_t> ldrom = device.Ldrom();
    return !image.empty() && ldrom.size() >= image.size() &&
           std::equal(image.begin(), image.end(), ldrom.begin());
}

// ---- The whole road per chip family and target shape ----

struct RoadCase {
    const char* name;
    int family;
    UsbIds ids;
    std::vector<int> arrivalOrder;
    bool stopPosted;  // command 4 after completion (not for four-interface targets)
    const char* model;
    bool updateStartText;  // the default family shows "Update Start!" after its block read
};
void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLineRoad : public UpdateRoad, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(CommandLineRoad, UpdatesTheDeviceAndClosesThreeSecondsAfterTheVersion) {
    const RoadCase& c = GetParam();
    CSimDevice& device = Attach([&] {
        SimDeviceConfig config = Device(c.family, c.ids);
        config.arrivalOrder = c.arrivalOrder;
        return config;
    }());
    const std::vector<uint8_t> image = Image();
    const std::string path = File("KB_0213_road.suf", c.ids, image);
    ASSERT_FALSE(LdromHoldsCarriedLoader(device, c.ids.pid));

    Start("\"" + path + "\"");
    EXPECT_EQ(m_dlg->FileVersion(), "02.13");
    EXPECT_TRUE(m_dlg->UpdateRequested());
    EXPECT_FALSE(m_view.ButtonVisible());
    ASSERT_EQ(m_loopLog.ArmTimes(TIMER_AUTOSTART).size(), 1u);

    // The loader was installed and the device restarted into it.
    ASSERT_TRUE(RunUntil([this] { return m_view.CountStatus("Ready to update!") > 0; }));
    EXPECT_TRUE(m_dlg->LoaderReady());
    EXPECT_TRUE(device.InLoader());
    EXPECT_TRUE(LdromHoldsCarriedLoader(device, c.ids.pid));

    // The session has written the image and restarted the device; its arrival is to come.
    ASSERT_TRUE(RunUntil([this] { return m_dlg->ApromWritten() && !m_dlg->AnyWorkerRunning(); }));
    EXPECT_TRUE(m_dlg->UpdateSucceeded());
    EXPECT_EQ(m_view.CountStatus("Firmware update completed."), 0);

    ASSERT_TRUE(RunUntilEnded());
    EXPECT_TRUE(LdromHoldsCarriedLoader(device, c.ids.pid));

    // The loader was installed and the device went through it and back.
    EXPECT_FALSE(device.InLoader());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(m_dlg->ChipFamilyCode(), c.family);

    std::vector<std::string> road = {"Ready to update!", "Update in progress~"};
    if (c.updateStartText)
        road.push_back("Update Start!");
    road.push_back("Firmware update completed.");
    road.push_back(std::string(c.model) + " (Ver 2.1A3)");
    ExpectStatusesInOrder(road);
    EXPECT_EQ(m_view.CountStatus("Update Start!"), c.updateStartText ? 1 : 0);
    // Both restarts came back in time: the watch for each was armed and never spoke.
    EXPECT_EQ(m_loopLog.ArmTimes(TIMER_RESTART_WATCH).size(), 2u);
    EXPECT_EQ(m_view.CountStatus(
                  "The device did not restart. Unplug it and plug it in again to resume the "
                  "update."),
              0);
    EXPECT_EQ(m_dlg->Info(), "Update Count = 1");
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(m_dlg->FwVersion(), 0x021A03u);
    EXPECT_TRUE(m_view.ButtonVisible());

    // One START, five seconds after the last arming of timer 101 (the loader's arrival).
    const std::vector<int64_t> arms = m_loopLog.ArmTimes(TIMER_AUTOSTART);
    ASSERT_EQ(arms.size(), 2u);
    const std::vector<int64_t> starts = m_loopLog.PostTimes(ID_START);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], arms.back() + AUTOSTART_PERIOD_MS);

    // Progress: range 0..100, the programming's percentages, 100 at the end, and back to 0
    // when command 4 stops the stopwatch.
    const std::vector<int> positions = m_view.Positions();
    ASSERT_FALSE(m_view.Ranges().empty());
    EXPECT_EQ(m_view.Ranges().front(), std::make_pair(0, 100));
    ASSERT_FALSE(positions.empty());
    EXPECT_NE(std::find(positions.begin(), positions.end(), 100), positions.end());
    EXPECT_EQ(positions.back(), c.stopPosted ? 0 : 100);
    EXPECT_EQ(m_loopLog.PostTimes(ID_WATCH_STOP).size(), c.stopPosted ? 1u : 0u);

    // Version display three seconds after completion, the close three seconds after it.
    const std::vector<int64_t> versionArms = m_loopLog.ArmTimes(TIMER_SHOWVERSION);
    const std::vector<int64_t> closeArms = m_loopLog.ArmTimes(TIMER_AUTOCLOSE);
    ASSERT_EQ(versionArms.size(), 1u);
    ASSERT_EQ(closeArms.size(), 1u);
    EXPECT_GE(closeArms[0], versionArms[0] + SHOWVERSION_PERIOD_MS);
    EXPECT_EQ(m_view.EndedAtMs(), closeArms[0] + AUTOCLOSE_PERIOD_MS);
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_FALSE(m_dlg->UpdateSucceeded());
    EXPECT_FALSE(m_dlg->ApromWritten());
    EXPECT_EQ(m_dlg->TargetVid(), c.ids.vid);
    EXPECT_EQ(m_dlg->TargetPid(), c.ids.pid);
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_TRUE(g_APROMBuff.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Families, CommandLineRoad,
    ::testing::Values(
        RoadCase{"DefaultFamily", 3, K61, {}, true, K61_NAME, true},
        RoadCase{"Family5", 5, K61, {}, true, K61_NAME, false},
        RoadCase{"Family6", 6, K61, {}, true, K61_NAME, false},
        RoadCase{"Family7", 7, K61, {}, true, K61_NAME, false},
        RoadCase{"FourInterfaces",
                 3,
                 {0x6C20, FOUR_INTERFACE_PID},
                 {},
                 false,
                 "Orvik K108 Full Size",
                 true},
        RoadCase{"FourInterfacesBackwards",
                 3,
                 {0x6C20, FOUR_INTERFACE_PID},
                 {3, 2, 1, 0},
                 false,
                 "Orvik K108 Full Size",
                 true},
        RoadCase{"WholeDevice", 3, {0x6C20, WHOLE_DEVICE_PID}, {}, true, "Orvik Pulse Mouse", true},
        RoadCase{"InterfacesInReverseOrder", 7, K61, {1, 0}, true, K61_NAME, false}),
    CaseName<RoadCase>);

// ---- Failed sessions: families 5, 6, 7 retry every five seconds, the default family stops ----

struct FailureCase {
    const char* name;
    int family;
    size_t imageSize;
    std::string box;
    bool retries;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedSession : public UpdateRoad, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedSession, ShowsItsMessageAndRetriesOnlyForFamilies567) {
    const FailureCase& c = GetParam();
    CSimDevice& device = Attach(Device(c.family));
    Start(File("KB_0100_big.suf", K61, Image(c.imageSize)));

    // Long enough for the loader, the first session and (for retrying families) two more.
    const bool threeBoxes = RunUntil([this] { return m_view.Boxes().size() >= 3; }, 40'000);
    m_dlg->WaitForWorkers();
    const std::vector<ShownBox> boxes = m_view.Boxes();

    ASSERT_FALSE(boxes.empty());
    for (const ShownBox& box : boxes)
        EXPECT_EQ(box.text, c.box);
    if (c.retries) {
        ASSERT_TRUE(threeBoxes);
        for (size_t i = 1; i < boxes.size(); ++i) {
            const int64_t gap = boxes[i].atMs - boxes[i - 1].atMs;
            EXPECT_GE(gap, AUTOSTART_PERIOD_MS);
            EXPECT_LT(gap, AUTOSTART_PERIOD_MS + 200);  // five seconds plus the session
        }
    } else {
        EXPECT_FALSE(threeBoxes);
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_FALSE(m_loop.IsTimerArmed(TIMER_AUTOSTART));
    }
    // Nothing was programmed or restarted; the update still waits.
    EXPECT_TRUE(device.InLoader());
    EXPECT_TRUE(m_dlg->UpdateRequested());
    EXPECT_FALSE(m_dlg->UpdateSucceeded());
    EXPECT_FALSE(m_view.Ended().has_value());
    EXPECT_EQ(m_dlg->Status(), c.family == 3 ? UPDATE_FAILED : "Update in progress~");
}

// A payload over the file limit, which no family programs, is refused before the device
// changes mode (refuse_early_test.cpp): no session meets it.
INSTANTIATE_TEST_SUITE_P(Families, FailedSession,
                         ::testing::Values(FailureCase{
                             "Family5ImageOverItsLimit", 5, 0x1E001,
                             "Error! Aprom Size over!(Size(122881),Max:(122880)", true}),
                         CaseName<FailureCase>);

// ---- Images exactly at their family's limit are programmed ----

struct LimitCase {
    const char* name;
    int family;
    size_t imageSize;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class ImageAtTheLimit : public UpdateRoad, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ImageAtTheLimit, IsProgrammedWhole) {
    const LimitCase& c = GetParam();
    CSimDevice& device = Attach([&] {
        SimDeviceConfig config = Device(c.family, K61, true);
        config.latencyMs = 0;
        return config;
    }());
    ListenToBus();
    m_dlg->OnInitDialog("");
    const std::vector<uint8_t> image = Image(c.imageSize);
    m_dlg->OnDropFiles({File("K61_0100_limit.suf", K61, image)});
    Settle();
    ASSERT_TRUE(m_dlg->UpdateRequested());

    m_dlg->OnCommand(ID_START);
    ASSERT_TRUE(RunUntilEnded());

    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

INSTANTIATE_TEST_SUITE_P(Families, ImageAtTheLimit,
                         ::testing::Values(LimitCase{"Family5", 5, 0x1E000},
                                           LimitCase{"DefaultFamily", 3, 0x1F000},
                                           LimitCase{"Family6", 6, 0x1F000}),
                         CaseName<LimitCase>);

// ---- A chunk that cannot be written ----

struct WriteFaultCase {
    const char* name;
    int family;
    int exchangesBeforeWrites;  // identity reads and the erase of one session
    bool retries;
};
void PrintTo(const WriteFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWrite : public UpdateRoad, public ::testing::WithParamInterface<WriteFaultCase> {};

TEST_P(FailedWrite, ShowsTheRoutinesMessagesAndRetriesOnlyForFamilies567) {
    const WriteFaultCase& c = GetParam();
    CSimDevice& device = Attach(Device(c.family, K61, true));
    ListenToBus();
    m_dlg->OnInitDialog("");
    const std::vector<uint8_t> image = Image();
    m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, image)});
    Settle();
    ASSERT_TRUE(m_dlg->UpdateRequested());
    // The third 56-byte write of the first session is echoed wrongly.
    device.SetFault(
        {SimFault::Kind::BadDataEcho, device.ExchangeCount() + c.exchangesBeforeWrites + 3});

    m_dlg->OnCommand(ID_START);
    const bool ended = RunUntilEnded(30'000);
    m_dlg->WaitForWorkers();

    const std::vector<ShownBox> boxes = m_view.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Write Verifyed Failed!");
    EXPECT_EQ(boxes[1].text, "Error Update(112/1024)!");
    EXPECT_EQ(ended, c.retries);
    if (c.retries) {
        // The retry five seconds later programs the device.
        EXPECT_EQ(m_loopLog.ArmTimes(TIMER_AUTOSTART).at(0),
                  m_loopLog.PostTimes(ID_START).at(0) - AUTOSTART_PERIOD_MS);
        EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
        EXPECT_EQ(m_dlg->UpdateCount(), 1);
    } else {
        EXPECT_TRUE(m_loopLog.ArmTimes(TIMER_AUTOSTART).empty());
        EXPECT_TRUE(device.InLoader());
        EXPECT_TRUE(m_dlg->UpdateRequested());
    }
}

INSTANTIATE_TEST_SUITE_P(Families, FailedWrite,
                         ::testing::Values(WriteFaultCase{"DefaultFamilyStops", 3, 74 + 1, false},
                                           WriteFaultCase{"Family5", 5, 10 + 1, true},
                                           WriteFaultCase{"Family6", 6, 10 + 1, true},
                                           WriteFaultCase{"Family7", 7, 1 + 1, true}),
                         CaseName<WriteFaultCase>);

// ---- Identity checks of a session ----
// Which place of the loader's flash names the file is the identity probe's own test (isp);
// here each family's rule for what the session does with the answer.

constexpr UsbIds OTHER{0x6C20, 0x1A02};

struct IdentityCase {
    const char* name;
    int family;
    std::vector<std::pair<uint32_t, UsbIds>> words;  // identity words stored in flash
    bool programmed;
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class SessionIdentity : public UpdateRoad, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(SessionIdentity, ProgramsOnlyTheTargetTheFileNames) {
    const IdentityCase& c = GetParam();
    CSimDevice& device = Attach(Device(c.family, K61, true));
    for (const auto& [address, ids] : c.words)
        device.SetIdentityWord(address, ids);
    ListenToBus();
    m_dlg->OnInitDialog("");
    const std::vector<uint8_t> image = Image();
    const std::string path = File("K61_0100_a.suf", K61, image);
    m_dlg->OnDropFiles({path});
    Settle();
    EXPECT_EQ(m_dlg->UpdateRequested(), c.programmed);  // identification agrees

    m_dlg->OnCommand(ID_START);
    if (c.programmed) {
        ASSERT_TRUE(RunUntilEnded());
        EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
        return;
    }
    m_loop.RunFor(20'000);
    m_dlg->WaitForWorkers();
    // A refused target ends the session without a box: no retry, nothing written; the status
    // says what to do.
    EXPECT_TRUE(device.InLoader());
    EXPECT_NE(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_TRUE(m_loopLog.ArmTimes(TIMER_AUTOSTART).empty());
    EXPECT_EQ(m_dlg->Status(), c.family == 3 ? UPDATE_FAILED : "Update in progress~");
    EXPECT_FALSE(m_dlg->UpdateSucceeded());
}

INSTANTIATE_TEST_SUITE_P(
    Words, SessionIdentity,
    ::testing::Values(
        IdentityCase{"DefaultFamilyBlockStart", 3, {}, true},
        IdentityCase{"DefaultFamilyNoPlaceMatches", 3, {{0x1F000, OTHER}}, false},
        IdentityCase{"Family7WordOfAnotherModel", 7, {{0x7FFFC, OTHER}}, false},
        // These families do not check the word: whatever it names, the image is written.
        IdentityCase{"Family5WordOfAnotherModel", 5, {{0x1001DFFC, OTHER}}, true},
        IdentityCase{"Family6WordOfAnotherModel", 6, {{0x1EBFC, OTHER}}, true}),
    CaseName<IdentityCase>);

TEST_F(UpdateRoad, DeviceThatDoesNotComeBackIsToldOfAndItsReplugResumesTheRoad) {
    const std::string notice =
        "The device did not restart. Unplug it and plug it in again to resume the update.";
    SimDeviceConfig config = Device(3);
    config.reenumerationMs = 1'000'000'000;  // never comes back by itself
    CSimDevice& device = Attach(config);
    const std::vector<uint8_t> image = Image();
    Start(File("K61_0100_a.suf", K61, image));

    // Both boot switches: into the loader, then into the new application.
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        ASSERT_TRUE(RunUntil([&] { return m_view.CountStatus(notice) == restart; }));
        const std::vector<int64_t> armed = m_loopLog.ArmTimes(TIMER_RESTART_WATCH);
        ASSERT_EQ(armed.size(), static_cast<size_t>(restart));
        EXPECT_EQ(m_clock.NowMs(), armed.back() + 20000);
        EXPECT_FALSE(device.Attached());
        m_bus.Unplug(device);
        m_bus.Replug(device);
    }
    ASSERT_TRUE(RunUntilEnded());
    ExpectStatusesInOrder({notice, "Ready to update!", "Update Start!", notice,
                           "Firmware update completed.", "Orvik K61 Wired (Ver 2.1A3)"});
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

TEST_F(UpdateRoad, DeviceThisUserMayNotOpenIsExplainedInsteadOfNotFound) {
    for (const bool inLoader : {false, true}) {
        SCOPED_TRACE(inLoader ? "loader" : "application");
        SimDeviceConfig config = Device(3, K61, inLoader);
        config.accessDenied = true;
        CSimDevice& device = Attach(config);
        CUpdateDlg dlg(m_view, m_loopLog);
        dlg.SetProgramDir(m_dir.Path("data"));
        m_view.Attach(&dlg);
        const size_t boxesBefore = m_view.Boxes().size();
        dlg.OnInitDialog(File("K61_0100_a.suf", K61, Image()));
        // The fixture's busy rule looks at its own controller: this one's is waited for here.
        while (dlg.AnyWorkerRunning())
            m_loop.RunOne();
        EXPECT_FALSE(dlg.UpdateRequested());
        EXPECT_TRUE(dlg.AccessDenied());
        EXPECT_EQ(dlg.Status(), "No permission to open the device.");
        const std::vector<ShownBox> boxes = m_view.Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        for (const char* part : {"may not open it", "/lib/udev/rules.d/70-orvik-update.rules",
                                 "udevadm control --reload", "plug it in again"}) {
            EXPECT_NE(boxes.back().text.find(part), std::string::npos) << part;
        }
        EXPECT_EQ(device.ExchangeCount(), 0);
        m_view.Attach(m_dlg.get());
        m_bus.Unplug(device);
    }
}

TEST_F(UpdateRoad, SessionBeforeTheLoaderHasArrivedEndsQuietlyAndTheArrivalRetries) {
    SimDeviceConfig config = Device(3);
    config.reenumerationMs = 6000;  // the loader arrives after the automatic start
    CSimDevice& device = Attach(config);
    const std::vector<uint8_t> image = Image();
    Start(File("K61_0100_a.suf", K61, image));

    ASSERT_TRUE(RunUntilEnded());
    ExpectStatusesInOrder({"Update in progress~", "Ready to update!", "Update in progress~",
                           "Update Start!", "Firmware update completed."});
    EXPECT_EQ(m_loopLog.PostTimes(ID_START).size(), 2u);
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
}

}  // namespace
