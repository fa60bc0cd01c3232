// The online update on the whole controller: the info file downloaded from a local server,
// scanned for the attached device and deleted; the firmware downloaded and applied through
// the update road; a failed download applies nothing and leaves no file.
#include <atomic>
#include <thread>

#include "app/road_fixture.h"
#ifdef _WIN32
#include "online/local_server_win.h"
#else
#include "online/local_server.h"
#endif

namespace {

using namespace road;
using online_test::CLocalServer;
using online_test::FilesIn;

constexpr const char* INFO_PATH = "QVNUpdate/QVNFWInfoV1.txt";

class OnlineRoad : public UpdateRoad {
protected:
    void SetUp() override {
        UpdateRoad::SetUp();
#ifdef _WIN32
        if (!online_test::HostCanServe())
            GTEST_SKIP() << "the test server is the host's python3, which only wine can start";
#endif
        std::filesystem::create_directories(m_dir.Path("www/QVNUpdate"));
        std::filesystem::create_directories(m_dir.Path("www/Quolmer"));
        m_server = std::make_unique<CLocalServer>(m_dir.Path("www"), m_dir.Path("requests"));
        ASSERT_NE(m_server->Port(), 0);
        m_dlg->SetServerUrl(m_server->Url());
    }
    void TearDown() override {
        UpdateRoad::TearDown();
        m_server.reset();
    }
    // The server offers `name` (the firmware file) as version `version` for the K61.
    void Offer(const std::string& name, const std::string& version,
               const std::vector<uint8_t>& firmware) {
        const std::string line = "Orvik K61\t0x6C201A01\t" + version + "\t" + name + "\r\n";
        const std::string info = "Other\t0x6C20E110\t9.9.9\tk87.suf\r\n" + line;
        m_dir.Write("www/" + std::string(INFO_PATH),
                    std::vector<uint8_t>(info.begin(), info.end()));
        m_dir.Write("www/Quolmer/" + name, firmware);
    }
    // Command 32784, then the loop until its worker has ended and what it handed to the
    // window thread has run.
    void CheckOnline() {
        m_dlg->OnCommand(ID_FWINFODOWNLAD);
        ASSERT_TRUE(RunUntil([this] { return !m_dlg->AnyWorkerRunning(); }));
        m_loop.RunFor(0);
    }
    // The reasons of the downloads that failed, from their outcomes.
    std::vector<std::string> Failures() const {
        std::vector<std::string> reasons;
        for (const TimedOutcome& t : m_view.Outcomes()) {
            if (t.outcome.run == RunKind::Download && t.outcome.outcome != Outcome::Completed)
                reasons.push_back(t.outcome.reason);
        }
        return reasons;
    }

    std::unique_ptr<CLocalServer> m_server;
};

TEST_F(OnlineRoad, ANewerFirmwareIsFoundDownloadedAndWrittenThroughTheUpdateRoad) {
    CSimDevice& device = Attach(Device(3));  // runs version 1.0.0
    const std::vector<uint8_t> image = Image();
    Offer("K61_0213 new.suf", "2.1.3", PackSuf(K61, image));
    Start("");

    CheckOnline();
    const CUpdateDlg::OnlineCheck check = m_dlg->LastOnlineCheck();
    EXPECT_TRUE(check.bInfoLoaded);
    EXPECT_EQ(check.device, K61);
    EXPECT_TRUE(check.scan.bMatched);
    EXPECT_EQ(check.scan.bNewFirmware, 1);
    EXPECT_EQ(check.scan.dwDeviceVersion, 0x010000u);
    EXPECT_EQ(check.scan.dwNewVersion, 0x020103u);
    EXPECT_EQ(check.scan.strDownloadUrl, m_server->Url() + "/Quolmer/K61_0213%20new.suf");
    EXPECT_EQ(m_dlg->Info(), "Ver 2.13 available");
    EXPECT_EQ(m_view.DownloadButtonChanges(), std::vector<bool>{true});
    EXPECT_EQ(m_dlg->UpgradeList().size(), 2u);
    // The info file was read and deleted; nothing was applied yet.
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{});
    EXPECT_FALSE(m_dlg->UpdateRequested());

    m_dlg->OnCommand(ID_DOWNLOAD);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    ExpectStatusesInOrder({"Ready to update!", "Update in progress~", "Firmware update completed.",
                           "Orvik K61 Wired (Ver 2.1A3)"});
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{"K61_0213 new.suf"});
    EXPECT_EQ(Failures(), std::vector<std::string>{});
    const std::vector<std::string> expected = {
        "GET /QVNUpdate/QVNFWInfoV1.txt no-cache",
        "GET /Quolmer/K61_0213%20new.suf no-cache",
    };
    EXPECT_EQ(m_server->Requests(), expected);
}

struct FailedDownload {
    const char* name;
    std::string file;    // as the info file names it
    size_t size;         // of the file on the server
    const char* why;     // in the failure's text
    bool clockRunsFast;  // the server stalls: the clock passes the inactivity bound quickly
};
void PrintTo(const FailedDownload& c, std::ostream* os) {
    *os << c.name;
}

class FailedFirmwareDownload : public OnlineRoad,
                               public testing::WithParamInterface<FailedDownload> {};

TEST_P(FailedFirmwareDownload, AppliesNothingLeavesNoFileAndShowsNothingInTheWindow) {
    const FailedDownload& c = GetParam();
    CSimDevice& device = Attach(Device(3));
    const std::vector<uint8_t> before = device.Aprom(0x400);
    std::vector<uint8_t> firmware = PackSuf(K61, Image());
    firmware.resize(std::max(firmware.size(), c.size), 0x5A);
    Offer(c.file, "2.0.0", firmware);
    Start("");
    CheckOnline();
    ASSERT_EQ(m_dlg->LastOnlineCheck().scan.bNewFirmware, 1);

    std::atomic<bool> downloading{true};
    std::thread fastClock;
    if (c.clockRunsFast) {
        fastClock = std::thread([&] {
            while (downloading) {
                m_clock.Advance(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    m_dlg->OnCommand(ID_DOWNLOAD);
    const bool ended = RunUntil([this] { return !m_dlg->AnyWorkerRunning(); },
                                c.clockRunsFast ? 1'000'000'000 : ROAD_LIMIT_MS);
    downloading = false;
    if (fastClock.joinable())
        fastClock.join();
    ASSERT_TRUE(ended);

    const std::vector<std::string> failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.why), std::string::npos) << failures[0];
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_FALSE(device.InLoader());
    EXPECT_EQ(device.Aprom(0x400), before);
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{});
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_EQ(m_dlg->Status(), "");
}

std::vector<FailedDownload> FailedDownloads() {
    std::vector<FailedDownload> cases = {
        {"NotFound", "404-K61.suf", 0, "HTTP 404", false},
        {"Oversized", "big.suf", FIRMWARE_FILE_LIMIT + 1, "larger than", false},
        {"OversizedWithoutLength", "chunked-big.suf", FIRMWARE_FILE_LIMIT + 1, "larger than",
         false},
    };
#ifdef _WIN32
    cases.push_back({"Truncated", "truncate-K61.suf", 0, "cut short", false});
    // No stall: WinHTTP sees one only at its receive bound, which passes in real time.
#else
    cases.push_back({"Truncated", "truncate-K61.suf", 0, "transfer closed", false});
    cases.push_back({"Stalled", "stall-K61.suf", 0, "no data arrived for more than 60 s", true});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Downloads, FailedFirmwareDownload, testing::ValuesIn(FailedDownloads()),
                         CaseName<FailedDownload>);

TEST_F(OnlineRoad, AFailedInfoDownloadRemovesTheEarlierCopyAndScansNothing) {
    Attach(Device(3));
    std::filesystem::create_directories(m_dir.Path("data"));
    m_dir.Write("data/QVNFWInfoV1.txt", std::vector<uint8_t>{'o', 'l', 'd'});
    Start("");
    CheckOnline();  // the server has no info file
    EXPECT_FALSE(m_dlg->LastOnlineCheck().bInfoLoaded);
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{});
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].find("/QVNUpdate/QVNFWInfoV1.txt: the server answered HTTP 404"),
              std::string::npos);
    // Without a URL the download command does nothing.
    m_dlg->OnCommand(ID_DOWNLOAD);
    EXPECT_FALSE(m_dlg->AnyWorkerRunning());
    EXPECT_EQ(m_server->Requests().size(), 1u);
}

}  // namespace
