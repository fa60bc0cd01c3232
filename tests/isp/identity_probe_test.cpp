// The chip-family table and the identity probe that identification, PrepareTarget and the
// update session share: every family, every place a loader keeps its identity word, every
// outcome, on the virtual bus.
#include <optional>
#include <set>

#include "isp/identity_probe.h"
#include "isp_test_support.h"

namespace isp_test {
namespace {

using Kind = SimFault::Kind;

// The ids the update file names. A probe reports FileTarget only when the word it reads carries
// exactly these.
constexpr UsbIds kFile{0x6C21, 0x4741};
// Ids of another model. They are also passed to AddLoader, and they are what the OtherTarget rows
// place in flash.
constexpr UsbIds kOther{0x6C22, 0x0707};
// The file's two numbers in reverse order. They must count as another model, which shows that vid
// and pid are compared each in its own half.
constexpr UsbIds kSwapped{kFile.pid, kFile.vid};
// Put into the device object before probing, to show that the probe leaves the object's ids alone.
constexpr UsbIds kSentinel{0xABCD, 0x1234};
// A marker in g_dwIdentity. Rows whose wordBuffer is nullopt expect it to still be there
// afterwards.
constexpr uint32_t kUntouchedWord = 0x5A5AA5A5;

// The family codes map to loaders 3 → A, 7 → B, 6 → D and 5 → C. Family 5 has base 0x10000000 and
// image limit 0x1E000. decCheck is 1 for families 3 and 7 and 0 for families 5 and 6. Codes 0 and
// 4, which are not in the table, give the family-3 entry.
TEST(ChipFamily, MapsEachFamilyToItsLoaderBaseAndLimit) {
    EXPECT_EQ(ChipFamily(3).loader, IspTarget::A);
    EXPECT_EQ(ChipFamily(7).loader, IspTarget::B);
    EXPECT_EQ(ChipFamily(6).loader, IspTarget::D);
    EXPECT_EQ(ChipFamily(5).loader, IspTarget::C);
    EXPECT_EQ(ChipFamily(5).base, 0x10000000u);
    EXPECT_EQ(ChipFamily(5).imageLimit, 0x1E000u);
    EXPECT_EQ(ChipFamily(7).imageLimit, 0x1F000u);
    EXPECT_EQ(ChipFamily(3).decCheck, 1);
    EXPECT_EQ(ChipFamily(7).decCheck, 1);
    EXPECT_EQ(ChipFamily(5).decCheck, 0);
    EXPECT_EQ(ChipFamily(6).decCheck, 0);
    EXPECT_EQ(ChipFamily(0).Code(), 3);
    EXPECT_EQ(ChipFamily(4).Code(), 3);
}

// For every table entry: its loader is a loader, not the application. Its block fits the staging
// area. Block places exist exactly when a block length is set. Each word lies wholly inside the
// block. The entry has at least a block or a word address.
TEST(ChipFamily, KeepsEveryIdentityPlaceInsideWhatItsLoaderCanRead) {
    std::set<int> codes;
    std::set<IspTarget> loaders;
    for (const ChipFamilyInfo& family : CHIP_FAMILIES) {
        SCOPED_TRACE(family.Code());
        codes.insert(family.Code());
        loaders.insert(family.loader);
        EXPECT_NE(family.loader, IspTarget::Application);
        const IdentityPlaces& places = family.identity;
        // The block read has a staging area of 4096 bytes for A, 512 for C and D.
        EXPECT_LE(places.blockLength, family.loader == IspTarget::A ? 4096u : 512u);
        EXPECT_EQ(places.blockPlaces == 0, places.blockLength == 0);
        for (int i = 0; i < places.blockPlaces; ++i)
            EXPECT_LE(places.blockOffsets[i] + IDENTITY_WORD_LEN, places.blockLength);
        EXPECT_TRUE(places.blockLength != 0 || places.wordAddress) << "no place at all";
    }
    // The table holds exactly codes 3, 5, 6 and 7. Because the set of loaders is as large as the
    // table, no two families share a loader.
    EXPECT_EQ(codes, (std::set<int>{3, 5, 6, 7}));
    EXPECT_EQ(loaders.size(), CHIP_FAMILIES.size());
}

// The last report a probe sent: a loader read of `length` bytes from `address`.
struct ReadAt {
    uint8_t length;
    uint32_t address;
};

// One probe case: where identity words sit in flash, which exchange goes unanswered, and what the
// probe must return, leave in g_dwIdentity, send and report through its callback.
struct ProbeRow {
    const char* name;
    FamilyCode family;
    std::vector<std::pair<uint32_t, UsbIds>> words;  // identity words placed in flash
    int faultAt = 0;  // the exchange that gets no reply (1-based; 0: none)
    IdentityMatch match;
    std::optional<UsbIds> wordBuffer = std::nullopt;  // g_dwIdentity afterwards; nullopt: untouched
    std::size_t writes;                               // reports sent, all to the family's loader
    ReadAt last;
    bool blockArrived;  // afterBlockRead ran
};
// Makes a failing parameterized test print the row's name instead of the raw bytes of the struct.
void PrintTo(const ProbeRow& row, std::ostream* os) {
    *os << row.name;
}

class IdentityProbeTest : public IspBusTest, public ::testing::WithParamInterface<ProbeRow> {};

// The loader is reached through the family's own target, and every other outcome is judged against
// the marker values set before the probe.
TEST_P(IdentityProbeTest, ReadsTheWordWhereTheFamilysLoaderKeepsItAndComparesItWithTheFile) {
    const ProbeRow& row = GetParam();
    const ChipFamilyInfo& family = ChipFamily(row.family);
    CSimDevice& loader = AddLoader(family.Code(), kOther);
    for (const auto& [address, ids] : row.words)
        loader.SetIdentityWord(address, ids);
    if (row.faultAt != 0)
        loader.SetFault({Kind::NoReply, row.faultAt});
    dev.m_usDevVID = kSentinel.vid;
    dev.m_usDevPID = kSentinel.pid;
    g_dwIdentity = kUntouchedWord;
    int blockArrivals = 0;

    // The callback counts block arrivals. The probe must call it once after a complete block read,
    // and never when the block fails.
    const IdentityReading reading =
        ProbeIdentity(dev, family, kFile, [&blockArrivals] { ++blockArrivals; });

    EXPECT_EQ(reading.match, row.match);
    // Only a FileTarget reading is required to carry the file's ids. For other outcomes the word
    // is not checked here.
    if (row.match == IdentityMatch::FileTarget) {
        EXPECT_EQ(IdentityVid(reading.word), kFile.vid);
        EXPECT_EQ(IdentityPid(reading.word), kFile.pid);
    }
    EXPECT_EQ(blockArrivals, row.blockArrived ? 1 : 0);
    const auto writes = Writes();
    ASSERT_EQ(writes.size(), row.writes);
    const UsbIds loaderIds = dev.TargetIds(family.loader);
    // The first 12 characters of each line are "W ", the loader's ids text and a space. So no
    // report reaches any device other than the family's loader.
    for (const std::string& line : writes)
        EXPECT_EQ(line.substr(0, 12), "W " + IdsText(loaderIds) + " ");
    // The last report shows where the probe stopped: at the failing chunk, the end of the block,
    // or the word read.
    EXPECT_EQ(writes.back(),
              WriteLine(loaderIds, Head(0xF3, row.last.length, 3, row.last.address)));
    // A row naming ids expects them packed as vid shifted left 16 ORed with pid; kFile, for
    // example, gives 0x6C214741. Otherwise the marker must survive, as it does when only block
    // reads are made.
    EXPECT_EQ(g_dwIdentity, row.wordBuffer
                                ? (uint32_t{row.wordBuffer->vid} << 16) | row.wordBuffer->pid
                                : kUntouchedWord);
    // What the reading means is the caller's to decide: the device object's ids stay.
    EXPECT_EQ(dev.m_usDevVID, kSentinel.vid);
    EXPECT_EQ(dev.m_usDevPID, kSentinel.pid);
    EXPECT_TRUE(messages.empty());
}

using M = IdentityMatch;
// The last 8-byte chunk of family 3's 4096-byte block from 0x1F000, which is its 74th report.
constexpr ReadAt kLastOfBlockA{8, 0x1FFF8};
// Family 3's word read, 4 bytes at 0x7FFC. It is made as the 75th report, and only when neither
// block place named the file.
constexpr ReadAt kWordA{4, 0x7FFC};
// Family 7's word read, 4 bytes at 0x7FFFC. It is that family's only report.
constexpr ReadAt kWordB{4, 0x7FFFC};

// Family 3 checks block offsets 0 and 0x7FC before its word. A match in the block ends the probe
// at 74 reports and leaves g_dwIdentity alone. Families 5 and 6 read 512-byte blocks whose word
// sits at offset 0x1FC, for example 0x1001DFFC − 0x1001DE00. A failed block or word read gives
// Unreadable.
INSTANTIATE_TEST_SUITE_P(
    EveryFamily, IdentityProbeTest,
    ::testing::Values(ProbeRow{.name = "Family3AtBlockStart",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kFile}},
                               .match = M::FileTarget,
                               .writes = 74,
                               .last = kLastOfBlockA,
                               .blockArrived = true},
                      ProbeRow{.name = "Family3AtBlockOffset7FCWithoutTheWordRead",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kOther}, {0x1F7FC, kFile}, {0x7FFC, kOther}},
                               .match = M::FileTarget,
                               .writes = 74,
                               .last = kLastOfBlockA,
                               .blockArrived = true},
                      ProbeRow{.name = "Family3OnlyInTheWordAt7FFC",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kOther}, {0x1F7FC, kOther}, {0x7FFC, kFile}},
                               .match = M::FileTarget,
                               .wordBuffer = kFile,
                               .writes = 75,
                               .last = kWordA,
                               .blockArrived = true},
                      ProbeRow{.name = "Family3NowhereAfterAllThreePlaces",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kOther}, {0x1F7FC, kOther}, {0x7FFC, kOther}},
                               .match = M::OtherTarget,
                               .wordBuffer = kOther,
                               .writes = 75,
                               .last = kWordA,
                               .blockArrived = true},
                      ProbeRow{
                          .name = "Family3SwappedIdsInEveryPlace",
                          .family = FamilyCode::Family3,
                          .words = {{0x1F000, kSwapped}, {0x1F7FC, kSwapped}, {0x7FFC, kSwapped}},
                          .match = M::OtherTarget,
                          .wordBuffer = kSwapped,
                          .writes = 75,
                          .last = kWordA,
                          .blockArrived = true},
                      ProbeRow{.name = "Family3BlockFailsAtItsFirstChunk",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kFile}},
                               .faultAt = 1,
                               .match = M::Unreadable,
                               .writes = 1,
                               .last = {56, 0x1F000},
                               .blockArrived = false},
                      ProbeRow{.name = "Family3BlockFailsAtItsFourthChunk",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kFile}},
                               .faultAt = 4,
                               .match = M::Unreadable,
                               .writes = 4,
                               .last = {56, 0x1F000 + 3 * 56},
                               .blockArrived = false},
                      ProbeRow{.name = "Family3WordReadFails",
                               .family = FamilyCode::Family3,
                               .words = {{0x1F000, kOther}, {0x1F7FC, kOther}, {0x7FFC, kFile}},
                               .faultAt = 75,
                               .match = M::Unreadable,
                               .writes = 75,
                               .last = kWordA,
                               .blockArrived = true},
                      ProbeRow{.name = "Family7WordNamesTheFile",
                               .family = FamilyCode::Family7,
                               .words = {{0x7FFFC, kFile}},
                               .match = M::FileTarget,
                               .wordBuffer = kFile,
                               .writes = 1,
                               .last = kWordB,
                               .blockArrived = false},
                      ProbeRow{.name = "Family7WordOfAnotherModel",
                               .family = FamilyCode::Family7,
                               .words = {{0x7FFFC, kOther}},
                               .match = M::OtherTarget,
                               .wordBuffer = kOther,
                               .writes = 1,
                               .last = kWordB,
                               .blockArrived = false},
                      ProbeRow{.name = "Family7SwappedIds",
                               .family = FamilyCode::Family7,
                               .words = {{0x7FFFC, kSwapped}},
                               .match = M::OtherTarget,
                               .wordBuffer = kSwapped,
                               .writes = 1,
                               .last = kWordB,
                               .blockArrived = false},
                      ProbeRow{.name = "Family7WordReadFails",
                               .family = FamilyCode::Family7,
                               .words = {{0x7FFFC, kFile}},
                               .faultAt = 1,
                               .match = M::Unreadable,
                               .writes = 1,
                               .last = kWordB,
                               .blockArrived = false},
                      ProbeRow{.name = "Family5WordNamesTheFile",
                               .family = FamilyCode::Family5,
                               .words = {{0x1001DFFC, kFile}},
                               .match = M::FileTarget,
                               .writes = 10,
                               .last = {8, 0x1001DFF8},
                               .blockArrived = true},
                      ProbeRow{.name = "Family5WordOfAnotherModel",
                               .family = FamilyCode::Family5,
                               .words = {{0x1001DFFC, kOther}},
                               .match = M::OtherTarget,
                               .writes = 10,
                               .last = {8, 0x1001DFF8},
                               .blockArrived = true},
                      ProbeRow{.name = "Family5SwappedIds",
                               .family = FamilyCode::Family5,
                               .words = {{0x1001DFFC, kSwapped}},
                               .match = M::OtherTarget,
                               .writes = 10,
                               .last = {8, 0x1001DFF8},
                               .blockArrived = true},
                      ProbeRow{.name = "Family5BlockFailsAtItsFirstChunk",
                               .family = FamilyCode::Family5,
                               .words = {{0x1001DFFC, kFile}},
                               .faultAt = 1,
                               .match = M::Unreadable,
                               .writes = 1,
                               .last = {56, 0x1001DE00},
                               .blockArrived = false},
                      ProbeRow{.name = "Family6WordNamesTheFile",
                               .family = FamilyCode::Family6,
                               .words = {{0x1EBFC, kFile}},
                               .match = M::FileTarget,
                               .writes = 10,
                               .last = {8, 0x1EBF8},
                               .blockArrived = true},
                      ProbeRow{.name = "Family6WordOfAnotherModel",
                               .family = FamilyCode::Family6,
                               .words = {{0x1EBFC, kOther}},
                               .match = M::OtherTarget,
                               .writes = 10,
                               .last = {8, 0x1EBF8},
                               .blockArrived = true},
                      ProbeRow{.name = "Family6BlockFailsAtItsLastChunk",
                               .family = FamilyCode::Family6,
                               .words = {{0x1EBFC, kFile}},
                               .faultAt = 10,
                               .match = M::Unreadable,
                               .writes = 10,
                               .last = {8, 0x1EBF8},
                               .blockArrived = false}),
    [](const auto& info) { return std::string(info.param.name); });

// Which loaders are on the bus, whether the application is too, and the family the search must
// return; nullopt means none.
struct AttachedRow {
    const char* name;
    std::vector<FamilyCode> loaders;  // loaders on the bus, besides the file's application
    bool application;
    std::optional<FamilyCode> found;
};

// Loaders are added in an order that differs from the table, so the table must decide. With A and
// C on the bus, family 3 is found even though family 5 was added first. With D and C, family 5
// wins.
TEST_F(IspBusTest, FindsTheFirstAttachedLoaderInTableOrderWithoutAnExchange) {
    const AttachedRow rows[] = {
        {.name = "A and C",
         .loaders = {FamilyCode::Family5, FamilyCode::Family3},
         .application = false,
         .found = FamilyCode::Family3},
        {.name = "B beside the application",
         .loaders = {FamilyCode::Family7},
         .application = true,
         .found = FamilyCode::Family7},
        {.name = "D and C",
         .loaders = {FamilyCode::Family6, FamilyCode::Family5},
         .application = false,
         .found = FamilyCode::Family5},
        {.name = "D alone",
         .loaders = {FamilyCode::Family6},
         .application = false,
         .found = FamilyCode::Family6},
        {.name = "only the application", .loaders = {}, .application = true, .found = std::nullopt},
        {.name = "nothing", .loaders = {}, .application = false, .found = std::nullopt},
    };
    for (const AttachedRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh bus per row, so the devices of one row do not carry over into the next.
        CVirtualBus rowBus(clock);
        SetHidBackend(&rowBus);
        int n = 0;
        for (FamilyCode code : row.loaders) {
            SimDeviceConfig cfg;
            cfg.family = static_cast<int>(code);
            // Each loader starts in its loader and gets a distinct name, loader1, loader2 and so
            // on.
            cfg.startInLoader = true;
            cfg.name = "loader" + std::to_string(++n);
            rowBus.AddDevice(cfg);
        }
        if (row.application) {
            SimDeviceConfig cfg;
            cfg.name = "app";
            rowBus.AddDevice(cfg);
        }
        // Cleared so that Writes() afterwards holds only what this row's call recorded.
        trace.clear();
        // Returns the first matching table entry, or nullptr when no loader is attached.
        const ChipFamilyInfo* found = FindAttachedLoader(dev);
        // The fixture's bus is restored before any ASSERT can return from the test, so TearDown
        // finds the backend it expects.
        SetHidBackend(&bus);
        ASSERT_EQ(found != nullptr, row.found.has_value());
        if (found) {
            EXPECT_EQ(found->family, *row.found);
        }
        // Finding the loader sends no report; the check covers both the found and the not-found
        // rows.
        EXPECT_TRUE(Writes().empty());
    }
}

}  // namespace
}  // namespace isp_test
