// Update files from the open dialog and from a drop, and the APROM dump.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dlg_texts.h"
#include "app/road_fixture.h"

namespace {

using namespace road;

// ---- Drop ----

TEST_F(UpdateRoad, DroppedFileArmsNoTimerAndTheLoaderArrivalStartsTheUpdate) {
    // The window starts with no file on its command line, so the status, the update request and
    // the path checked below can come only from the drop.
    CSimDevice& device = Attach(Device(3));
    Start("");
    const std::vector<uint8_t> image = Image();
    const std::string path = File("K61_0100_drop.suf", K61, image);

    m_dlg->OnDropFiles({path});
    Settle();
    EXPECT_EQ(m_dlg->Status(), path);
    EXPECT_TRUE(m_dlg->UpdateRequested());
    EXPECT_FALSE(m_view.ButtonVisible());
    // The drop arms no automatic-start timer. The one arming counted after the road has ended is
    // put down to the loader's arrival.
    EXPECT_TRUE(m_loopLog.ArmTimes(TIMER_AUTOSTART).empty());

    ASSERT_TRUE(RunUntilEnded());
    EXPECT_EQ(m_loopLog.ArmTimes(TIMER_AUTOSTART).size(), 1u);  // by the loader's arrival
    ExpectStatusesInOrder({path, "Ready to update!", "Update in progress~",
                           "Firmware update completed.", "Orvik K61 Wired (Ver 2.1A3)"});
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(m_dlg->UpdateFilePath(), "");  // a drop does not record the path
}

TEST_F(UpdateRoad, OfTwoDroppedFilesOnlyTheFirstIsProcessed) {
    Attach(Device(3, K61, true));
    Start("");
    const std::string first = File("K61_0100_first.suf", K61, Image());
    // The second file names another product. A FilePid equal to K61.pid therefore shows that only
    // the first file was identified.
    const std::string second = File("X_0100_second.suf", {0x1234, 0x5678}, Image());

    m_dlg->OnDropFiles({first, second});
    Settle();
    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text,
              "Only one file can be processed, only the first file is processed.");
    EXPECT_EQ(m_dlg->Status(), first);
    EXPECT_TRUE(m_dlg->UpdateRequested());
    EXPECT_EQ(m_dlg->FilePid(), K61.pid);
}

TEST_F(UpdateRoad, DroppedDirectoryIsRefused) {
    Attach(Device(3, K61, true));
    Start("");
    std::filesystem::create_directory(m_dir.Path("folder.suf"));

    // There is no Settle before the checks, so the refusal box and the empty status are expected
    // as soon as OnDropFiles returns.
    m_dlg->OnDropFiles({m_dir.Path("folder.suf")});
    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text, "Directory is not processed.");
    EXPECT_EQ(m_dlg->Status(), "");
    EXPECT_FALSE(m_dlg->UpdateRequested());
}

TEST_F(UpdateRoad, DroppedFilesThatNameNoAttachedTargetOnlyShowTheirPath) {
    Attach(Device(3));
    Start("");
    std::vector<uint8_t> shortFile = PackSuf(K61, Image());
    // Cutting the packed file to SUF_IDS_END - 1 bytes leaves it one byte short of where the ids
    // end, so it cannot name a target.
    shortFile.resize(SUF_IDS_END - 1);
    const std::string paths[] = {
        File("X_0100_other.suf", {0x1234, 0x5678}, Image()),
        m_dir.Write("K61_0100_short.suf", shortFile),
        m_dir.Path("missing.suf"),
    };
    // Each drop is expected to replace the status with its own path and leave no update request.
    // The checks after the loop add that none of the three drops raised a box or changed the
    // button.
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        m_dlg->OnDropFiles({path});
        Settle();
        EXPECT_EQ(m_dlg->Status(), path);
        EXPECT_FALSE(m_dlg->UpdateRequested());
    }
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_TRUE(m_view.ButtonChanges().empty());
}

// ---- Files without an image, on every way in ----

enum class WayIn { CommandLine, Drop, OpenDialog };

struct NoImageCase {
    const char* name;
    WayIn way;
    size_t fileBytes;  // the header alone, or a header cut short after the ids
};

class NoImageRoad : public UpdateRoad, public ::testing::WithParamInterface<NoImageCase> {};

TEST_P(NoImageRoad, IsRefusedWithTheFileErrorBeforeAnythingIsSent) {
    // Family 5 would otherwise retry the refused session every five seconds in its loader.
    CSimDevice& device = Attach(Device(5));
    // PackSuf with an empty image, then resized: SUF_HEADER_LEN keeps the header alone, and
    // SUF_IDS_END cuts it right after the ids.
    std::vector<uint8_t> bytes = PackSuf(K61, {});
    bytes.resize(GetParam().fileBytes);
    const std::string path = m_dir.Write("K61_0100_empty.suf", bytes);

    // Each way in ends at the same refusal. The command line hands the path to Start, a drop
    // follows an empty Start, and the open dialog is answered with the path.
    switch (GetParam().way) {
        case WayIn::CommandLine:
            Start(path);
            break;
        case WayIn::Drop:
            Start("");
            m_dlg->OnDropFiles({path});
            break;
        case WayIn::OpenDialog:
            Start("");
            m_view.openAnswer = path;
            m_dlg->OnCommand(ID_OPEN);
            break;
    }
    // The predicate never holds, so the loop runs the full 30 000 ms and its result is not used.
    // That is time enough for any automatic start or loader switch to have shown up in the checks.
    RunUntil([] { return false; }, 30'000);

    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text, "ret DecFirmware Update File Error(0x6C20,0x1A01)");
    // Zero exchanges means the file was refused before any request reached the device.
    EXPECT_EQ(device.ExchangeCount(), 0);
    EXPECT_FALSE(device.InLoader());
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_TRUE(m_loopLog.ArmTimes(TIMER_AUTOSTART).empty());
    EXPECT_FALSE(m_view.Ended().has_value());  // the user may choose another file
}

INSTANTIATE_TEST_SUITE_P(
    WaysIn, NoImageRoad,
    ::testing::Values(NoImageCase{"CommandLineHeaderOnly", WayIn::CommandLine, SUF_HEADER_LEN},
                      NoImageCase{"CommandLineCutHeader", WayIn::CommandLine, SUF_IDS_END},
                      NoImageCase{"DropHeaderOnly", WayIn::Drop, SUF_HEADER_LEN},
                      NoImageCase{"OpenDialogHeaderOnly", WayIn::OpenDialog, SUF_HEADER_LEN}),
    CaseName<NoImageCase>);

// ---- Open dialog ----

TEST_F(UpdateRoad, OpenedFileWithTheLoaderAttachedStartsFiveSecondsLater) {
    CSimDevice& device = Attach(Device(7, K61, true));
    std::filesystem::create_directories(m_dir.Path("data"));
    // The list mixes CRLF and LF endings. The expectation further down wants the \r removed and
    // the names in case-insensitive order (b.suf, K61.suf, k87.suf), where plain byte order would
    // give K61.suf, b.suf, k87.suf.
    std::ofstream(m_dir.Path("data/UpgradeFilename.txt")) << "k87.suf\r\nK61.suf\nb.suf\n";
    Start("");
    const std::vector<uint8_t> image = Image();
    const std::string path = File("K61_0100_open.suf", K61, image);
    m_view.openAnswer = path;

    m_dlg->OnCommand(ID_OPEN);
    // The loop stops once the automatic-start timer is armed, so the path, the request and the
    // list are checked before that timer's START is posted.
    ASSERT_TRUE(RunUntil([this] { return !m_loopLog.ArmTimes(TIMER_AUTOSTART).empty(); }));
    EXPECT_EQ(m_dlg->UpdateFilePath(), path);
    EXPECT_TRUE(m_dlg->UpdateRequested());
    EXPECT_EQ(m_dlg->UpgradeList(), (std::vector<std::string>{"b.suf", "K61.suf", "k87.suf"}));

    ASSERT_TRUE(RunUntilEnded());
    ASSERT_EQ(m_view.OpenSpecs().size(), 1u);
    const FileDialogRequest request = m_view.OpenSpecs()[0];
    EXPECT_EQ(request.filterName, "Safe Update Files(suf)");
    EXPECT_EQ(request.filterPattern, "*.suf");
    EXPECT_TRUE(request.title.empty() && request.initialFolder.empty() &&
                request.defaultName.empty());
    EXPECT_TRUE(request.progressStrip);
    // The wait cursor covers the identification of the chosen file, and goes again.
    EXPECT_EQ(m_view.WaitCursorChanges(), (std::vector<bool>{true, false}));
    // The START is posted exactly one period after the timer's last arming: armed at t, posted at
    // t + AUTOSTART_PERIOD_MS.
    EXPECT_EQ(m_loopLog.PostTimes(ID_START).at(0),
              m_loopLog.ArmTimes(TIMER_AUTOSTART).back() + AUTOSTART_PERIOD_MS);
    EXPECT_EQ(device.Aprom(static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(m_dlg->Info(), "Update Count = 1");
}

TEST_F(UpdateRoad, OpenedFileForAnApplicationWaitsForTheLoaderToArrive) {
    Attach(Device(3));
    Start("");
    m_view.openAnswer = File("K61_0100_open.suf", K61, Image());
    // The open goes through ID_OPEN_CMD here. The device still runs its application, so the test
    // waits for "Ready to update!" before counting the timer arms.
    m_dlg->OnCommand(ID_OPEN_CMD);
    ASSERT_TRUE(RunUntil([this] { return m_dlg->Status() == "Ready to update!"; }));
    // Only the loader's arrival armed the automatic start; the worker did not.
    EXPECT_EQ(m_loopLog.ArmTimes(TIMER_AUTOSTART).size(), 1u);
    EXPECT_TRUE(RunUntilEnded());
}

TEST_F(UpdateRoad, CancelledOpenDialogChangesNothing) {
    Attach(Device(3, K61, true));
    Start("");
    m_dlg->OnCommand(ID_OPEN);
    // Ten seconds of loop and a join of the workers give any start, box, timer or close time to
    // appear. No openAnswer was set for this test.
    m_loop.RunFor(10'000);
    m_dlg->WaitForWorkers();
    EXPECT_EQ(m_view.OpenDialogs(), 1);
    EXPECT_FALSE(m_dlg->UpdateRequested());
    EXPECT_TRUE(m_view.Boxes().empty());
    EXPECT_TRUE(m_loopLog.TimersArmed().empty());
    EXPECT_FALSE(m_view.Ended().has_value());
}

struct UnacceptedCase {
    const char* name;
    // Builds its file or directory in the test directory and returns the path that is given as the
    // open dialog's answer.
    std::function<std::string(CTestDir&)> makeFile;
    const char* box;
};
void PrintTo(const UnacceptedCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenedFileNotAccepted : public UpdateRoad,
                              public ::testing::WithParamInterface<UnacceptedCase> {};

TEST_P(OpenedFileNotAccepted, NamesTheDeviceAndKeepsTheWindowOpen) {
    Attach(Device(3, {0x6C20, 0x1A02}));  // another model's application
    Start("");
    m_view.openAnswer = GetParam().makeFile(m_dir);
    m_dlg->OnCommand(ID_OPEN);
    Settle();
    // After Settle, another ten seconds of loop let a delayed start or close appear before the
    // window is checked for still being open.
    m_loop.RunFor(10'000);

    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text, GetParam().box);
    // The user can plug the device in or pick another file.
    EXPECT_FALSE(m_view.Ended().has_value());
    EXPECT_FALSE(m_dlg->UpdateRequested());
}

// Only the file long enough to carry its ids gets the product's name in the box. A directory, a
// file cut before its ids and a missing file all give VID:0x0 PID:0x0.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenedFileNotAccepted,
    ::testing::Values(
        UnacceptedCase{"TargetAbsent",
                       [](CTestDir& d) { return d.Write("K61_0100_a.suf", PackSuf(K61, Image())); },
                       "Orvik K61 Wired\nI can not find the device."},
        UnacceptedCase{"Directory",
                       [](CTestDir& d) {
                           std::filesystem::create_directory(d.Path("dir.suf"));
                           return d.Path("dir.suf");
                       },
                       "VID:0x0 PID:0x0\nI can not find the device."},
        UnacceptedCase{"FileTooShortToNameATarget",
                       [](CTestDir& d) {
                           std::vector<uint8_t> bytes = PackSuf({0x6C20, 0x1A02}, Image());
                           bytes.resize(SUF_IDS_END - 1);
                           return d.Write("short.suf", bytes);
                       },
                       "VID:0x0 PID:0x0\nI can not find the device."},
        UnacceptedCase{"MissingFile", [](CTestDir& d) { return d.Path("gone.suf"); },
                       "VID:0x0 PID:0x0\nI can not find the device."}),
    CaseName<UnacceptedCase>);

// ---- APROM dump ----

struct DumpCase {
    const char* name;
    uint16_t pid;
    uint32_t size;
    int reads;
};
void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class ApromDump : public UpdateRoad, public ::testing::WithParamInterface<DumpCase> {
protected:
    // Each device gets the same 64 KiB pattern written from address 0, which covers the largest
    // dump of 65536 bytes.
    CSimDevice& AttachWithPattern(uint16_t pid) {
        CSimDevice& device = Attach(Device(3, {0x6C20, pid}));
        std::vector<uint8_t> pattern(0x10000);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>((i * 13) ^ (i >> 8));
        device.WriteFlash(0, pattern);
        return device;
    }
    void EnterIds(uint16_t pid) {
        m_dlg->OnEditChange(IDC_EDIT_VID, "6c20");
        char text[8];
        // "%04x" writes four lowercase hex digits, for example 0x1A01 gives "1a01". A uint16_t
        // never needs more than four digits, so eight chars leave room for the terminator.
        std::snprintf(text, sizeof text, "%04x", pid);
        m_dlg->OnEditChange(IDC_EDIT_PID, text);
    }
};

TEST_P(ApromDump, ReadsTheSizeOfThePidIn56ByteChunksAndSavesIt) {
    const DumpCase& c = GetParam();
    CSimDevice& device = AttachWithPattern(c.pid);
    Start("");
    EnterIds(c.pid);
    const std::string dest = m_dir.Path("dump.bin");
    m_view.saveAnswer = dest;

    const int before = device.ExchangeCount();
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    // One read per 56-byte chunk, with the last chunk partial. 65536 is 1170 full chunks (65520
    // bytes) plus one of 16, giving 1171. 30720 gives 548 + 1 = 549, and 49152 gives 877 + 1 =
    // 878.
    EXPECT_EQ(device.ExchangeCount() - before, c.reads);
    ASSERT_EQ(m_view.SaveSpecs().size(), 1u);
    const FileDialogRequest request = m_view.SaveSpecs()[0];
    EXPECT_EQ(request.title, "File Save");
    // The save dialog is expected to open in the data subfolder of the test directory.
    EXPECT_EQ(request.initialFolder, m_dir.Path("data"));
    EXPECT_EQ(request.filterName, "Bin file");
    EXPECT_EQ(request.filterPattern, "*.BIN");
    EXPECT_EQ(request.defaultName, "Aprom.bin");
    EXPECT_EQ(request.defaultExtension, "BIN");
    const std::vector<uint8_t> saved = CTestDir::Read(dest);
    EXPECT_EQ(saved.size(), c.size);
    EXPECT_EQ(saved, device.ReadFlash(0, c.size));
    EXPECT_TRUE(g_TempBuff.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, ApromDump,
                         ::testing::Values(DumpCase{"Other", 0x1A01, 65536, 1171},
                                           DumpCase{"FirstPid", DUMP_FIRST_PID, 30720, 549},
                                           DumpCase{"SecondPid", DUMP_SECOND_PID, 49152, 878}),
                         CaseName<DumpCase>);

TEST_F(UpdateRoad, DumpKeepsZerosWhereReadsFailed) {
    CSimDevice& device = Attach(Device(3, {0x6C20, 0x1A02}));
    std::vector<uint8_t> ones(0x10000, 0x5A);
    device.WriteFlash(0, ones);
    device.SetFault({SimFault::Kind::NoReply, 3});  // the third chunk: bytes 112..167
    Start("");
    m_dlg->OnEditChange(IDC_EDIT_PID, "1a02");
    m_view.saveAnswer = m_dir.Path("dump.bin");

    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    const std::vector<uint8_t> saved = CTestDir::Read(m_dir.Path("dump.bin"));
    ASSERT_EQ(saved.size(), 65536u);
    for (size_t i = 0; i < saved.size(); ++i) {
        // Chunk index 2 covers 2 × 56 = 112 through 3 × 56 − 1 = 167. Only those bytes stay zero,
        // and every other byte must be the 0x5A written to the flash.
        const uint8_t expected = (i >= 112 && i < 168) ? 0 : 0x5A;
        ASSERT_EQ(saved[i], expected) << "at " << i;
    }
    const CUpdateDlg::DumpRecord dump = m_dlg->LastDump();
    // The failed read still counts among the 1171 reads, and it is the only failure.
    EXPECT_EQ(dump.reads, 1171u);
    EXPECT_EQ(dump.failedReads, 1u);
    EXPECT_TRUE(dump.saved);
}

TEST_F(UpdateRoad, DumpOfADeviceGoneMuteStopsAskingAfterFiveFailedReads) {
    CSimDevice& device = Attach(Device(3, {0x6C20, 0x1A02}));
    device.WriteFlash(0, std::vector<uint8_t>(0x10000, 0x5A));
    Start("");
    m_dlg->OnEditChange(IDC_EDIT_PID, "1a02");
    m_view.saveAnswer = m_dir.Path("dump.bin");
    const int exchangesBefore = device.ExchangeCount();
    // From the third read on, every request is taken and never answered.
    device.SetFault({SimFault::Kind::NoReply, exchangesBefore + 3, true});
    const int64_t startMs = m_clock.NowMs();

    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    // Two reads are answered, then five go unanswered, and no further request is sent after them.
    EXPECT_EQ(device.ExchangeCount() - exchangesBefore, 2 + 5);
    // Five bounded waits, not 1169 of them.
    EXPECT_LE(m_clock.NowMs() - startMs, 5 * 2000 + 1000);
    const CUpdateDlg::DumpRecord dump = m_dlg->LastDump();
    EXPECT_EQ(dump.reads, 1171u);
    // The reads never sent are counted as failed too: 1171 − 2 = 1169.
    EXPECT_EQ(dump.failedReads, 1169u);
    EXPECT_TRUE(dump.saved);
    const std::vector<uint8_t> saved = CTestDir::Read(m_dir.Path("dump.bin"));
    ASSERT_EQ(saved.size(), 65536u);
    // The first 112 bytes, two answered chunks of 56, keep the flash contents, and the remaining
    // 65424 bytes are zeros.
    EXPECT_EQ(std::count(saved.begin(), saved.begin() + 112, 0x5A), 112);
    EXPECT_EQ(std::count(saved.begin() + 112, saved.end(), 0), 65536 - 112);
}

// The disk fills once 4096 bytes of the dump are written.
std::ptrdiff_t WriteUntilDiskFull(FileWriteTarget file, const void* data, std::size_t n) {
    // The counter is thread_local, so it counts only the writes made on the thread doing the dump.
    static thread_local std::size_t written = 0;
    // Once 4096 bytes are written, the next call fails with ENOSPC and resets the counter, so a
    // later dump in the same thread starts counting from zero.
    if (written >= 4096) {
        written = 0;
        errno = ENOSPC;
        return -1;
    }
    // Each write is capped to what is left under 4096. For example, calls of 3000 bytes write
    // 3000, then 1096, and the third call fails.
    const std::ptrdiff_t done =
        SystemFileWrite(file, data, std::min<std::size_t>(n, 4096 - written));
    if (done > 0)
        written += static_cast<std::size_t>(done);
    return done;
}

TEST_F(UpdateRoad, DumpWhoseWriteFailsHalfwayLeavesTheEarlierFileWhole) {
    Attach(Device(3));
    const std::vector<uint8_t> earlier(1000, 0xA5);
    // The destination already holds a 1000-byte file of 0xA5. The test expects it to be unchanged
    // byte for byte after the write fails at 4096 bytes.
    const std::string dest = m_dir.Write("Aprom.bin", earlier);
    Start("");
    m_view.saveAnswer = dest;

    SetFileWriteCall(WriteUntilDiskFull);
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    // The hook is cleared right after the dump and before any ASSERT, so an early return cannot
    // leave the failing write in place.
    SetFileWriteCall(nullptr);

    EXPECT_FALSE(m_dlg->LastDump().saved);
    ASSERT_EQ(m_view.Boxes().size(), 1u);
    EXPECT_EQ(m_view.Boxes()[0].text,
              dest + " could not be written. A file that was there before is unchanged.");
    EXPECT_EQ(CTestDir::Read(dest), earlier);
    std::vector<std::string> files;  // no temporary file is left
    // Only regular files are listed, so any leftover temporary file next to Aprom.bin would add a
    // second name.
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path(""))) {
        if (entry.is_regular_file())
            files.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(files, std::vector<std::string>{"Aprom.bin"});
}

// No device is attached, yet a save is still expected, with all 65536 bytes zero.
TEST_F(UpdateRoad, DumpWithoutADeviceSavesZeros) {
    Start("");
    m_view.saveAnswer = m_dir.Path("dump.bin");
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    EXPECT_EQ(CTestDir::Read(m_dir.Path("dump.bin")), std::vector<uint8_t>(65536, 0));
}

// Runs the test in `dir` as its current directory, and back.
class CCurrentDir {
public:
    // The current directory is saved before it is changed, and the destructor goes back to it.
    explicit CCurrentDir(const std::filesystem::path& dir)
        : m_before(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    // Copies are deleted so that the old directory is restored exactly once.
    CCurrentDir(const CCurrentDir&) = delete;
    CCurrentDir& operator=(const CCurrentDir&) = delete;
    ~CCurrentDir() { std::filesystem::current_path(m_before); }

private:
    std::filesystem::path m_before;
};

TEST_F(UpdateRoad, CancelledSaveWritesNothingAfterReadingEverything) {
    CSimDevice& device = Attach(Device(3));
    // The places a stray write would most likely go: the program's data directory and the
    // current directory.
    std::filesystem::create_directory(m_dir.Path("data"));
    std::filesystem::create_directory(m_dir.Path("cwd"));
    // The object lives until the test returns, so the current directory is restored on an early
    // exit as well.
    CCurrentDir cwd(m_dir.Path("cwd"));
    Start("");
    const int before = device.ExchangeCount();
    m_dlg->OnCommand(ID_APROM_CHECK);
    Settle();
    // All 1171 reads happen even though no save answer was set and nothing is written.
    EXPECT_EQ(device.ExchangeCount() - before, 1171);
    EXPECT_EQ(m_view.SaveSpecs().size(), 1u);
    EXPECT_TRUE(g_TempBuff.empty());

    std::vector<std::string> files;
    // The recursive listing must find only the data and cwd directories, so no file landed in
    // either of them or in the test directory itself.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path("")))
        files.push_back(entry.path().string());
    EXPECT_EQ(files.size(), 2u) << testing::PrintToString(files);  // the two directories
    // DUMP_DEFAULT_NAME is a relative path, so it is checked in the current directory, which is
    // still cwd here.
    EXPECT_FALSE(std::filesystem::exists(DUMP_DEFAULT_NAME));
}

}  // namespace
