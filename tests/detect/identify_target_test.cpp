/*
 * Tests IdentifyTarget, which reads the update file's target ids and then decides from the
 * attached devices whether the file may be written. Each test installs a virtual clock and bus as
 * the process-wide backends. It presets the CDeviceUpdate's vid and pid to UNTOUCHED so any change
 * shows. A loader answers through identity words stored at family-specific flash addresses. The
 * checks cover the result, the device's ids, the IdentifyState fields, the loader's exchange
 * count, and that the shared buffer is empty and no handle is left open.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"

namespace {

constexpr UsbIds FILE_IDS{0x6C20, 0x1A01};
constexpr UsbIds OTHER_IDS{0x6C20, 0x1A02};
constexpr UsbIds UNTOUCHED{0x1111, 0x2222};  // device object ids before identification

// Where each family's loader keeps identity words (flash addresses as the loader reads them).
constexpr uint32_t A_FIRST = 0x1F000;
constexpr uint32_t A_SECOND = 0x1F7FC;
constexpr uint32_t A_THIRD = 0x7FFC;
constexpr uint32_t B_WORD = 0x7FFFC;
constexpr uint32_t C_WORD = 0x1001DFFC;
constexpr uint32_t D_WORD = 0x1EBFC;

class IdentifyTargetTest : public ::testing::Test {
protected:
    // Both backends are process-wide, so TearDown clears them before the fixture's clock and bus
    // are destroyed.
    void SetUp() override {
        SetClock(&m_clock);
        SetHidBackend(&m_bus);
        m_device.m_usDevVID = UNTOUCHED.vid;
        m_device.m_usDevPID = UNTOUCHED.pid;
        m_suf = m_dir.Write("K61_0105_target.suf", PackSuf(FILE_IDS, std::vector<uint8_t>(64)));
    }
    void TearDown() override {
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }

    // Adds a device to the fixture bus, by default with the file's ids; each gets its own name
    // (sim1, sim2, …) so several can coexist.
    CSimDevice& Attach(int family, bool inLoader, UsbIds app = FILE_IDS) {
        SimDeviceConfig config;
        config.vid = app.vid;
        config.pid = app.pid;
        config.family = family;
        config.startInLoader = inLoader;
        config.name = "sim" + std::to_string(++m_devices);
        return m_bus.AddDevice(config);
    }

    // The ids IdentifyTarget left in the device object; UNTOUCHED means it wrote none.
    UsbIds DeviceIds() const { return {m_device.m_usDevVID, m_device.m_usDevPID}; }

    CVirtualClock m_clock;
    CVirtualBus m_bus{m_clock};
    CDeviceUpdate m_device{CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1};
    IdentifyState m_state;
    CTestDir m_dir;
    std::string m_suf;
    int m_devices = 0;
};

// An identity word to store: the ids a loader reports at one flash address.
struct Word {
    uint32_t address;
    UsbIds ids;
};

// One loader scenario and everything expected after identification.
struct LoaderCase {
    const char* name;
    int family;               // of the attached loader
    std::vector<Word> words;  // identity words stored before identification
    SimFault fault;
    int result;
    UsbIds deviceIds;  // the device object's ids afterwards
    int chipFamily;    // the controller's family afterwards (starts at 3)
    int exchanges;     // reports the loader received
};

constexpr SimFault NO_FAULT{};
// NoReplyAt(n) stops the loader answering at its nth exchange, counted from 1, as the one-exchange
// cases at 1 show.
constexpr SimFault NoReplyAt(int exchange) {
    return {SimFault::Kind::NoReply, exchange};
}

// Identification's answer for each family and each reading of its identity word: A and B
// must find the file's ids, C and D accept any file once their block was read. Which place
// of a loader's flash gives the word is the identity probe's own test (isp).
TEST_F(IdentifyTargetTest, AnswersByEachFamilysRuleForItsIdentityWord) {
    // Families 3, 7, 5 and 6 are loaders A, B, C and D here. B decides after one exchange. C and D
    // read a ten-exchange block, and a failure at its last exchange still costs ten. A takes 74
    // exchanges when the file's ids are found and 75 when they are not. The family changes only
    // for a B that accepts, or for C and D whatever the answer.
    const LoaderCase cases[] = {
        {"A, word at block offset 0",
         3,
         {{A_FIRST, FILE_IDS}, {A_SECOND, OTHER_IDS}, {A_THIRD, OTHER_IDS}},
         NO_FAULT,
         1,
         FILE_IDS,
         3,
         74},
        {"A, no place names the file",
         3,
         {{A_FIRST, OTHER_IDS}, {A_SECOND, OTHER_IDS}, {A_THIRD, OTHER_IDS}},
         NO_FAULT,
         0,
         UNTOUCHED,
         3,
         75},
        {"A, block read fails at its first chunk: no word read follows",
         3,
         {{A_FIRST, FILE_IDS}},
         NoReplyAt(1),
         0,
         UNTOUCHED,
         3,
         1},
        {"B, word names the file", 7, {{B_WORD, FILE_IDS}}, NO_FAULT, 1, FILE_IDS, 7, 1},
        {"B, word of another model", 7, {{B_WORD, OTHER_IDS}}, NO_FAULT, 0, UNTOUCHED, 3, 1},
        {"B, word read fails", 7, {{B_WORD, FILE_IDS}}, NoReplyAt(1), 0, UNTOUCHED, 3, 1},
        {"C, word names the file", 5, {{C_WORD, FILE_IDS}}, NO_FAULT, 1, FILE_IDS, 5, 10},
        {"C, any file once the block is read",
         5,
         {{C_WORD, OTHER_IDS}},
         NO_FAULT,
         1,
         UNTOUCHED,
         5,
         10},
        {"C, block read fails: family recorded all the same",
         5,
         {{C_WORD, FILE_IDS}},
         NoReplyAt(1),
         0,
         UNTOUCHED,
         5,
         1},
        {"D, word names the file", 6, {{D_WORD, FILE_IDS}}, NO_FAULT, 1, FILE_IDS, 6, 10},
        {"D, any file once the block is read",
         6,
         {{D_WORD, OTHER_IDS}},
         NO_FAULT,
         1,
         UNTOUCHED,
         6,
         10},
        {"D, block read fails at its last chunk",
         6,
         {{D_WORD, FILE_IDS}},
         NoReplyAt(10),
         0,
         UNTOUCHED,
         6,
         10},
    };
    for (const LoaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus per case, installed as the backend, holds only this case's loader; the
        // fixture bus is reinstalled at the end of the iteration.
        CVirtualBus bus(m_clock);
        SetHidBackend(&bus);
        SimDeviceConfig config;
        config.vid = FILE_IDS.vid;
        config.pid = FILE_IDS.pid;
        config.family = c.family;
        config.startInLoader = true;
        CSimDevice& loader = bus.AddDevice(config);
        for (const Word& w : c.words)
            loader.SetIdentityWord(w.address, w.ids);
        loader.SetFault(c.fault);
        // Reset each case so a previous acceptance cannot pass for this one.
        m_device.m_usDevVID = UNTOUCHED.vid;
        m_device.m_usDevPID = UNTOUCHED.pid;
        IdentifyState state;

        EXPECT_EQ(IdentifyTarget(m_device, m_suf, state), c.result);
        EXPECT_EQ(DeviceIds(), c.deviceIds);
        EXPECT_EQ(state.nChipFamily, c.chipFamily);
        // bLoaderReady is 1 whenever a loader was attached, accepted or not, and the file's ids
        // are recorded since the file itself is valid.
        EXPECT_EQ(state.bLoaderReady, 1);
        EXPECT_EQ(state.wFileVid, FILE_IDS.vid);
        EXPECT_EQ(state.wFilePid, FILE_IDS.pid);
        EXPECT_EQ(loader.ExchangeCount(), c.exchanges);
        // Every path, failures included, must empty the shared buffer and close every handle it
        // opened.
        EXPECT_TRUE(g_TempBuff.empty());
        EXPECT_EQ(bus.OpenHandleCount(), 0);
        SetHidBackend(&m_bus);
    }
}

// With loaders A and C attached, only A is examined. The answer is a refusal although C holds the
// file's ids, and C receives no exchange.
TEST_F(IdentifyTargetTest, ExaminesOnlyLoaderAWhenLoaderCIsAttachedToo) {
    CSimDevice& a = Attach(3, true);
    for (uint32_t address : {A_FIRST, A_SECOND, A_THIRD})
        a.SetIdentityWord(address, OTHER_IDS);
    CSimDevice& c = Attach(5, true);
    c.SetIdentityWord(C_WORD, FILE_IDS);

    EXPECT_EQ(IdentifyTarget(m_device, m_suf, m_state), 0);  // C would have accepted the file
    EXPECT_EQ(m_state.nChipFamily, 3);
    EXPECT_EQ(a.ExchangeCount(), 75);
    EXPECT_EQ(c.ExchangeCount(), 0);
}

// An application with the file's ids is accepted without any exchange. Loader readiness reads 0,
// the family set beforehand stays, and the device object's ids are left alone.
TEST_F(IdentifyTargetTest, AcceptsTheApplicationOfTheFilesModelWithoutTouchingLoaderState) {
    CSimDevice& app = Attach(3, false);
    m_state.nChipFamily = 6;

    EXPECT_EQ(IdentifyTarget(m_device, m_suf, m_state), 1);
    EXPECT_EQ(m_state.bLoaderReady, 0);
    EXPECT_EQ(m_state.nChipFamily, 6);
    EXPECT_EQ(m_state.wFileVid, FILE_IDS.vid);
    EXPECT_EQ(m_state.wFilePid, FILE_IDS.pid);
    EXPECT_EQ(DeviceIds(), UNTOUCHED);
    EXPECT_EQ(app.ExchangeCount(), 0);
    EXPECT_TRUE(g_TempBuff.empty());
}

// Another model's application is refused, though the file's ids are still recorded.
TEST_F(IdentifyTargetTest, RefusesWhenOnlyAnotherModelsApplicationIsAttached) {
    Attach(3, false, OTHER_IDS);

    EXPECT_EQ(IdentifyTarget(m_device, m_suf, m_state), 0);
    EXPECT_EQ(m_state.bLoaderReady, 0);
    EXPECT_EQ(m_state.wFileVid, FILE_IDS.vid);  // set once the file was read
    EXPECT_EQ(m_state.wFilePid, FILE_IDS.pid);
}

// When the file cannot supply its target ids (missing, a directory, one byte short of SUF_IDS_END,
// or empty), the result is 0. The preset fields and device ids stay, and bLoaderReady reads 0.
TEST_F(IdentifyTargetTest, LeavesEveryFieldWhenTheFileNamesNoTarget) {
    Attach(3, false);
    const std::vector<uint8_t> whole = PackSuf(FILE_IDS, std::vector<uint8_t>(64));
    const std::string shortFile =
        m_dir.Write("short_0105.suf", std::span(whole).first(SUF_IDS_END - 1));
    const std::string emptyFile = m_dir.Write("empty_0105.suf", {});
    struct {
        const char* name;
        std::string path;
    } const cases[] = {
        {"missing file", m_dir.Path("missing_0105.suf")},
        {"directory", m_dir.Path("")},
        {"file of 0x13 bytes", shortFile},
        {"empty file", emptyFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IdentifyState state;
        state.wFileVid = 0xAAAA;
        state.wFilePid = 0xBBBB;
        state.nChipFamily = 7;
        g_TempBuff.Allocate(16);

        EXPECT_EQ(IdentifyTarget(m_device, c.path, state), 0);
        EXPECT_EQ(state.wFileVid, 0xAAAA);
        EXPECT_EQ(state.wFilePid, 0xBBBB);
        EXPECT_EQ(state.bLoaderReady, 0);
        EXPECT_EQ(state.nChipFamily, 7);
        EXPECT_EQ(DeviceIds(), UNTOUCHED);
    }
    g_TempBuff.Release();
}

// Exactly SUF_IDS_END bytes are enough: the ids are read, and the matching application is
// accepted.
TEST_F(IdentifyTargetTest, AcceptsAFileJustLongEnoughToNameItsTarget) {
    Attach(3, false);
    const std::vector<uint8_t> whole = PackSuf(FILE_IDS, std::vector<uint8_t>(64));
    const std::string path = m_dir.Write("ids_0105.suf", std::span(whole).first(SUF_IDS_END));

    EXPECT_EQ(IdentifyTarget(m_device, path, m_state), 1);
    EXPECT_EQ(m_state.wFileVid, FILE_IDS.vid);
    EXPECT_EQ(m_state.wFilePid, FILE_IDS.pid);
}

}  // namespace
