// The online update on the whole controller: the info file downloaded from a local server,
// scanned for the attached device and deleted; the firmware downloaded and applied through
// the update road; a failed download applies nothing and leaves no file.
#include <atomic>
#include <thread>

#include "app/road_fixture.h"
#include "online/sha256.h"
#ifdef _WIN32
#include "online/local_server_win.h"
#else
#include "online/local_server.h"
#endif

namespace {

using namespace road;
using online_test::CLocalServer;
using online_test::FilesIn;

// This path is used both for writing under the server's www root and for matching the logged GET.
constexpr const char* INFO_PATH = "QVNUpdate/QVNFWInfoV1.txt";

class OnlineRoad : public UpdateRoad {
protected:
    // The server serves the www folder and logs the requests it gets under "requests". A port of 0
    // means it did not start, and the test stops there.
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
        // Points the dialog at the local server so that every online request goes there.
        m_dlg->SetServerUrl(m_server->Url());
    }
    void TearDown() override {
        // The fixture is torn down while the server is still up. The server is destroyed last.
        UpdateRoad::TearDown();
        m_server.reset();
    }
    // The server offers `name` (the firmware file) as version `version` for the K61, with
    // `digest` as the line's sha256 field when it is not empty.
    void Offer(const std::string& name, const std::string& version,
               const std::vector<uint8_t>& firmware, const std::string& digest = {}) {
        // For "K61_0213 new.suf", version "2.1.3" and no digest, the line is: Orvik K61, tab,
        // 0x6C201A01, tab, 2.1.3, tab, the file name, CRLF.
        const std::string line = "Orvik K61\t0x6C201A01\t" + version + "\t" + name +
                                 (digest.empty() ? "" : "\tsha256=" + digest) + "\r\n";
        // A line for another product comes first, so the scan has to pass over it to reach the K61
        // line.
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
        // Runs, with no time advanced, whatever the worker posted to the window thread before it
        // ended.
        m_loop.RunFor(0);
    }
    // The reasons of the downloads that failed, from their outcomes.
    std::vector<std::string> Failures() const {
        std::vector<std::string> reasons;
        for (const TimedOutcome& t : m_view.Outcomes()) {
            // Only download runs count, and only those that did not complete. A completed download
            // adds nothing.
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
    // The space in the file name has to reach the server as %20, as both the scan's URL and the
    // logged request show.
    Offer("K61_0213 new.suf", "2.1.3", PackSuf(K61, image));
    Start("");

    CheckOnline();
    const CUpdateDlg::OnlineCheck check = m_dlg->LastOnlineCheck();
    EXPECT_TRUE(check.bInfoLoaded);
    EXPECT_EQ(check.device, K61);
    EXPECT_TRUE(check.scan.bMatched);
    EXPECT_EQ(check.scan.bNewFirmware, 1);
    // Versions take one byte per part: 1.0.0 becomes 0x010000 and 2.1.3 becomes 0x020103.
    EXPECT_EQ(check.scan.dwDeviceVersion, 0x010000u);
    EXPECT_EQ(check.scan.dwNewVersion, 0x020103u);
    EXPECT_EQ(check.scan.strDownloadUrl, m_server->Url() + "/Quolmer/K61_0213%20new.suf");
    EXPECT_EQ(m_dlg->Info(), "Ver 2.13 available");
    // The download button is expected to be switched exactly once, to enabled.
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
    // After the download, the firmware file stays in data under its server name, and the info file
    // is still gone.
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{"K61_0213 new.suf"});
    EXPECT_EQ(Failures(), std::vector<std::string>{});
    const std::vector<std::string> expected = {
        "GET /QVNUpdate/QVNFWInfoV1.txt no-cache",
        "GET /Quolmer/K61_0213%20new.suf no-cache",
    };
    // Exactly two GETs are expected, both marked no-cache: the info file, then the firmware.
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
    // The first 0x400 bytes of APROM are kept so the test can show afterwards that nothing was
    // written.
    const std::vector<uint8_t> before = device.Aprom(0x400);
    std::vector<uint8_t> firmware = PackSuf(K61, Image());
    // The packed firmware is padded with 0x5A up to c.size. With a size of 0 it stays as packed.
    firmware.resize(std::max(firmware.size(), c.size), 0x5A);
    Offer(c.file, "2.0.0", firmware);
    Start("");
    CheckOnline();
    ASSERT_EQ(m_dlg->LastOnlineCheck().scan.bNewFirmware, 1);

    std::atomic<bool> downloading{true};
    std::thread fastClock;
    if (c.clockRunsFast) {
        // The fast clock moves the virtual clock 1000 ms for roughly each real millisecond, so the
        // 60 s inactivity bound is passed in about 60 ms of real time.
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
    // The flag is cleared and the thread joined before the ASSERT, so an early return never leaves
    // the thread running on this frame's locals.
    downloading = false;
    if (fastClock.joinable())
        fastClock.join();
    ASSERT_TRUE(ended);

    const std::vector<std::string> failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    // Each reason has only to contain the expected text. The full reason is printed when it does
    // not.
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
    // The end known only by the connection closing: a cut there cannot be told from the end.
    cases.push_back(
        {"NoLength", "eof-K61.suf", 0, "the server did not say how long the file is", false});
    cases.push_back({"NoLengthCutHalfWay", "halfeof-K61.suf", 0,
                     "the server did not say how long the file is", false});
#ifdef _WIN32
    // The text expected for a truncated transfer differs by platform: "cut short" on Windows and
    // "transfer closed" elsewhere.
    cases.push_back({"Truncated", "truncate-K61.suf", 0, "cut short", false});
#else
    cases.push_back({"Truncated", "truncate-K61.suf", 0, "transfer closed", false});
#endif
    // On the virtual clock WinHTTP's receive bound is the limit's real time divided by the
    // network wait's speed-up, so a stall is met there too.
    cases.push_back({"Stalled", "stall-K61.suf", 0, "no data arrived for more than 60 s", true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Downloads, FailedFirmwareDownload, testing::ValuesIn(FailedDownloads()),
                         CaseName<FailedDownload>);

TEST_F(OnlineRoad, AFirmwareWithTheDigestTheInfoFileGivesIsApplied) {
    CSimDevice& device = Attach(Device(3));
    const std::vector<uint8_t> image = Image();
    const std::vector<uint8_t> firmware = PackSuf(K61, image);
    // The digest is computed over exactly the bytes the server serves, so the check is expected to
    // pass.
    Offer("K61_0200.suf", "2.0.0", firmware, Sha256Hex(firmware));
    Start("");
    CheckOnline();
    m_dlg->OnCommand(ID_DOWNLOAD);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_view.Ended(), DialogResult::Ok);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(Failures(), std::vector<std::string>{});
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes;  // what the server sends
    std::string digest;          // the info line's sha256 field, or empty
    const char* why;             // in the failure's text
};
void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class BadFirmwareFile : public OnlineRoad, public testing::WithParamInterface<BadFile> {};

TEST_P(BadFirmwareFile, KeepsTheEarlierFileByteForByteAndSaysWhatIsWrong) {
    const BadFile& c = GetParam();
    CSimDevice& device = Attach(Device(3));
    const std::vector<uint8_t> aprom = device.Aprom(0x400);
    const std::vector<uint8_t> earlier = PackSuf(K61, Image(0x200));
    std::filesystem::create_directories(m_dir.Path("data"));
    // The earlier file has the same name as the one offered. It must survive byte for byte when
    // the download is refused.
    m_dir.Write("data/K61_0200.suf", earlier);
    Offer("K61_0200.suf", "2.0.0", c.bytes, c.digest);
    Start("");
    CheckOnline();
    m_dlg->OnCommand(ID_DOWNLOAD);
    ASSERT_TRUE(RunUntil([this] { return !m_dlg->AnyWorkerRunning(); }));
    // Ten more seconds of loop after the worker ends let any delayed apply show up before the
    // checks.
    m_loop.RunFor(10'000);

    const std::vector<std::string> failures = Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find(c.why), std::string::npos) << failures[0];
    // The device is attached, so the failure must not blame its absence.
    EXPECT_EQ(failures[0].find("is not attached"), std::string::npos) << failures[0];
    EXPECT_EQ(CTestDir::Read(m_dir.Path("data/K61_0200.suf")), earlier);
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{"K61_0200.suf"});
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_FALSE(device.InLoader());
    EXPECT_EQ(device.Aprom(0x400), aprom);
}

std::vector<BadFile> BadFiles() {
    const std::vector<uint8_t> good = PackSuf(K61, Image());
    std::string junk = "<html><body>Moved</body></html>\n";
    // The 32-character text doubles to 64, 128 and so on, up to exactly 4096 bytes.
    while (junk.size() < 4096)
        junk += junk;
    return {
        {"Junk", std::vector<uint8_t>(junk.begin(), junk.end()), "", "not an update file"},
        {"Gzip",
         {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x01, 0x00},
         "",
         "compressed (gzip)"},
        {"Empty", {}, "", "the file is empty"},
        {"OtherProduct", PackSuf(UsbIds{0x6C20, 0xE110}, Image()), "",
         "the file is for 6C20:E110, not for the device 6C20:1A01"},
        {"DigestMismatch", good, Sha256Hex(PackSuf(K61, Image(0x200))), "SHA-256 does not match"},
    };
}

INSTANTIATE_TEST_SUITE_P(Downloads, BadFirmwareFile, testing::ValuesIn(BadFiles()),
                         CaseName<BadFile>);

TEST_F(OnlineRoad, AScanWithoutAMatchOffersNothingToFetch) {
    Attach(Device(3));
    // The info file has only another product's line, so the scan has no match and yields an empty
    // URL.
    const std::string info = "Other\t0x6C20E110\t9.9.9\tk87.suf\r\n";
    m_dir.Write("www/" + std::string(INFO_PATH), std::vector<uint8_t>(info.begin(), info.end()));
    m_dir.Write("www/Quolmer/k87.suf", PackSuf(UsbIds{0x6C20, 0xE110}, Image()));
    Start("");
    CheckOnline();
    EXPECT_FALSE(m_dlg->LastOnlineCheck().scan.bMatched);
    EXPECT_EQ(m_dlg->LastOnlineCheck().scan.strDownloadUrl, "");
    m_dlg->OnCommand(ID_DOWNLOAD);
    // No worker is started for a download with no URL, yet a failure is still reported.
    EXPECT_FALSE(m_dlg->AnyWorkerRunning());
    // The outcome reaches the view through the window thread's loop.
    EXPECT_TRUE(RunUntil([this] { return !Failures().empty(); }));
    // Only the info file was requested. The download command sent nothing.
    EXPECT_EQ(m_server->Requests(),
              std::vector<std::string>{"GET /QVNUpdate/QVNFWInfoV1.txt no-cache"});
    EXPECT_EQ(Failures(),
              std::vector<std::string>{
                  "nothing to download: the server offers no firmware for this device"});
}

TEST_F(OnlineRoad, WithoutADataFolderNothingIsDownloadedAndTheFailureSaysWhy) {
    Attach(Device(3));
    Offer("K61_0200.suf", "2.0.0", PackSuf(K61, Image()));
    // With an empty program directory there is no data folder. The failure names the info URL and
    // the request is never made.
    m_dlg->SetProgramDir("");
    Start("");
    CheckOnline();
    EXPECT_EQ(Failures(),
              std::vector<std::string>{"cannot download " + m_server->Url() +
                                       "/QVNUpdate/QVNFWInfoV1.txt: " + TEXT_NO_DATA_FOLDER});
    EXPECT_EQ(m_server->Requests(), std::vector<std::string>{});
}

TEST_F(OnlineRoad, AFailedInfoDownloadRemovesTheEarlierCopyAndScansNothing) {
    Attach(Device(3));
    std::filesystem::create_directories(m_dir.Path("data"));
    // An earlier three-byte copy of the info file sits in data before the check.
    m_dir.Write("data/QVNFWInfoV1.txt", std::vector<uint8_t>{'o', 'l', 'd'});
    Start("");
    CheckOnline();  // the server has no info file
    EXPECT_FALSE(m_dlg->LastOnlineCheck().bInfoLoaded);
    EXPECT_EQ(m_view.Infos(), std::vector<std::string>{});  // a check nobody chose is quiet
    // The data folder ends up empty, so the failed download also removed the earlier copy.
    EXPECT_EQ(FilesIn(m_dir.Path("data")), std::vector<std::string>{});
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_NE(Failures()[0].find("/QVNUpdate/QVNFWInfoV1.txt: the server answered HTTP 404"),
              std::string::npos);
    // Without a URL the download command does nothing.
    m_dlg->OnCommand(ID_DOWNLOAD);
    EXPECT_FALSE(m_dlg->AnyWorkerRunning());
    // The count stays at one: the info request of the check.
    EXPECT_EQ(m_server->Requests().size(), 1u);
}

// ---- "Check for new firmware", chosen by the user, answers in the information line ----

constexpr const char* CHECKING = "Checking for new firmware\u2026";

struct UserCheckCase {
    const char* name;
    std::string info;  // the server's info file; empty: it has none
    bool attached;     // the K61 (version 1.0.0) is there
    bool serverUp;     // false: nobody listens at the server's address
    std::string answer;
};
void PrintTo(const UserCheckCase& c, std::ostream* os) {
    *os << c.name;
}

class UserCheck : public OnlineRoad, public testing::WithParamInterface<UserCheckCase> {};

TEST_P(UserCheck, SaysItChecksThenWhatItFound) {
    const UserCheckCase& c = GetParam();
    if (c.attached)
        Attach(Device(3));
    if (!c.info.empty())
        m_dir.Write("www/" + std::string(INFO_PATH),
                    std::vector<uint8_t>(c.info.begin(), c.info.end()));
    // Port 1 on the loopback address, so the connection attempt is expected to fail and the server
    // logs nothing.
    if (!c.serverUp)
        m_dlg->SetServerUrl("http://127.0.0.1:1");
    Start("");

    m_dlg->OnCommand(ID_CHECK_NEW_FIRMWARE);
    // The checking text is shown as soon as the command returns, before any worker has finished.
    EXPECT_EQ(m_dlg->Info(), CHECKING);
    m_dlg->OnCommand(ID_CHECK_NEW_FIRMWARE);  // a second click while it runs changes nothing
    ASSERT_TRUE(RunUntil([this] { return !m_dlg->AnyWorkerRunning(); }));
    m_loop.RunFor(0);
    // Exactly two infos are expected: the second click added no entry of its own.
    EXPECT_EQ(m_view.Infos(), (std::vector<std::string>{CHECKING, c.answer}));
    EXPECT_EQ(m_server->Requests().size(), c.serverUp ? 1u : 0u);
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_EQ(m_dlg->Status(), "");
}

std::vector<UserCheckCase> UserChecks() {
    const std::string k61 = "Orvik K61\t0x6C201A01\t";
    // One byte over INFO_FILE_LIMIT, so the list is expected to be refused as unreadable.
    std::string huge(INFO_FILE_LIMIT + 1, '#');
    return {
        {"Newer", k61 + "2.1.3\tK61_0213.suf\r\n", true, true, "Ver 2.13 available"},
        {"Same", k61 + "1.0.0\tK61_0100.suf\r\n", true, true, "This is the latest firmware."},
        {"OtherDevicesOnly", "Other\t0x6C20E110\t9.9.9\tk87.suf\r\n", true, true,
         "The server has no firmware for this device."},
        {"NoDevice", k61 + "2.1.3\tK61_0213.suf\r\n", false, true,
         "No device to check: plug it in and check again."},
        {"NoInfoFile", "", true, true, "The update server refused the download."},
        {"NoUsableLine", "<html>Moved</html>\r\n", true, true,
         "The firmware list from the server is unreadable."},
        {"Oversized", huge, true, true, "The firmware list from the server is unreadable."},
        {"Unreachable", "", true, false, "The update server cannot be reached."},
    };
}

INSTANTIATE_TEST_SUITE_P(Answers, UserCheck, testing::ValuesIn(UserChecks()),
                         CaseName<UserCheckCase>);

TEST_F(OnlineRoad, UserCheckWhileTheDeviceIsBusySaysSoAndLeavesTheStatusAlone) {
    Attach(Device(3));
    Offer("K61_0213.suf", "2.1.3", PackSuf(K61, Image()));
    Start(File("K61_0100_a.suf", K61, Image()));
    ASSERT_TRUE(RunUntil([this] { return m_view.CountStatus("Update in progress~") > 0; }));
    // An update is in progress, with its worker running, when the user asks for the check.
    ASSERT_TRUE(m_dlg->AnyWorkerRunning());
    const std::string status = m_dlg->Status();
    m_dlg->OnCommand(ID_CHECK_NEW_FIRMWARE);
    EXPECT_EQ(m_dlg->Info(), "The device is busy: check again when it is free.");
    // The busy answer goes to the information line only, and the update status is left as it was.
    EXPECT_EQ(m_dlg->Status(), status);
    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_dlg->UpdateCount(), 1);
    // No request reached the server, neither for the busy check nor during the update.
    EXPECT_EQ(m_server->Requests(), std::vector<std::string>{});
}

}  // namespace
