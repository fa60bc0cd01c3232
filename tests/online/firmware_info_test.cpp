// The info file: line parsing, packed versions, refused names, the scan for one PID, the
// code page 949 text, and the inactivity rule of a download on the virtual clock.
#include "online/firmware_info.h"
#include "online/sha256.h"

#include <gtest/gtest.h>

#include <fstream>

#include "firmware/temp_dir.h"
#include "hid/sim/virtual_clock.h"
#include "online/downloader.h"

namespace {

// Major, minor and last part in bits 16 and up, 8-15 and 0-7, e.g. Packed(1, 2, 3) == 0x010203; no
// part is masked, so callers mask where a case needs it.
constexpr uint32_t Packed(uint32_t a, uint32_t b, uint32_t c) {
    return a << 16 | b << 8 | c;
}

// E.g. "10.20.300" keeps only 300 & 0xFF == 44 in the last byte, and in "1.05" both the part after
// the first point and the part after the last are "05", giving 5 and 5.
TEST(InfoVersion, PacksMajorTheNumberAfterTheFirstPointAndTheNumberAfterTheLast) {
    const struct {
        const char* text;
        uint32_t packed;
    } cases[] = {
        {"1.2.3", Packed(1, 2, 3)},
        {"1.05", Packed(1, 5, 5)},     // the last part is the text after the last point
        {"1.2.3.4", Packed(1, 2, 4)},  // the third part is not used
        {"1.256.3", Packed(1, 0, 3)},  // low 8 bits only
        {"256", 0},
        {"2.x1.7b", Packed(2, 0, 7)},  // conversions stop at the first non-digit
        {"10.20.300", Packed(10, 20, 300 & 0xFF)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PackInfoVersion(c.text), c.packed) << c.text;
}

// Runs of TABs count as one separator for the id and version, the id is hex with an optional 0x or
// 0X, and the third case mixes lower-case hex with empty fields.
TEST(InfoLine, FindsTheFieldsAcrossEmptyOnesAndReadsTheIdWithOrWithout0x) {
    const struct {
        const char* line;
        uint32_t id;
        uint32_t version;
        const char* file;
    } cases[] = {
        {"K61\t6C201A01\t1.2.3\tK61_0123.suf", 0x6C201A01, Packed(1, 2, 3), "K61_0123.suf"},
        {"K61\t0x6C201A01\t1.2.3\tK61_0123.suf", 0x6C201A01, Packed(1, 2, 3), "K61_0123.suf"},
        {"K61\t\t\t0X6c201a01\t\t1.05\tfw.suf", 0x6C201A01, Packed(1, 5, 5), "fw.suf"},
        // The file is the text after the last TAB, even with empty fields before it.
        {"\t1A01\t1.0.0\t\tlast.suf", 0x1A01, Packed(1, 0, 0), "last.suf"},
    };
    for (const auto& c : cases) {
        const std::optional<InfoLine> line = ParseInfoLine(c.line);
        ASSERT_TRUE(line.has_value()) << c.line;
        EXPECT_EQ(line->dwId, c.id) << c.line;
        EXPECT_EQ(line->dwVersion, c.version) << c.line;
        EXPECT_EQ(line->strFile, c.file) << c.line;
    }
}

TEST(InfoLine, AnOptionalDigestFollowsTheFileNameAndAMalformedOneMakesTheLineUnusable) {
    // The SHA-256 of "abc", which the loop compares with Sha256(abc) on each usable line that
    // carries it.
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::vector<uint8_t> abc = {'a', 'b', 'c'};
    const struct {
        std::string line;
        bool usable;
        bool hasDigest;
    } cases[] = {
        {"K61\t1A01\t1.2.3\tk61.suf", true, false},
        {"K61\t1A01\t1.2.3\tk61.suf\tsha256=" + digest, true, true},
        {"K61\t\t1A01\t\t1.2.3\t\tk61.suf\tsha256=" + digest, true, true},
        {"K61\t1A01\t1.2.3\tsha256=" + digest, false, false},  // names no file
        {"K61\t1A01\t1.2.3\tk61.suf\tsha256=" + digest.substr(1), false, false},
        {"K61\t1A01\t1.2.3\tk61.suf\tsha256=" + digest + "0", false, false},
        {"K61\t1A01\t1.2.3\tk61.suf\tsha256=" + digest.substr(1) + "x", false, false},
        {"K61\t1A01\t1.2.3\tk61.suf\tsha256=", false, false},
    };
    for (const auto& c : cases) {
        const std::optional<InfoLine> line = ParseInfoLine(c.line);
        ASSERT_EQ(line.has_value(), c.usable) << c.line;
        if (!line)
            continue;
        EXPECT_EQ(line->strFile, "k61.suf") << c.line;
        EXPECT_EQ(line->dwVersion, Packed(1, 2, 3)) << c.line;
        EXPECT_EQ(line->sha256, c.hasDigest ? std::optional(Sha256(abc)) : std::nullopt) << c.line;
    }
}

TEST(InfoLine, ALineWithoutIdVersionPointOrFileIsNotUsable) {
    // A version without a point ("123") or a line without a file field is not usable.
    for (const char* line : {"", "label only", "K61\t\t\t", "K61\t1A01", "K61\t1A01\t1.2.3",
                             "K61\t1A01\t\t1.2.3", "K61\t1A01\t123\tfw.suf"}) {
        EXPECT_FALSE(ParseInfoLine(line).has_value()) << line;
    }
}

TEST(InfoFileName, OnlyAPlainNameIsAccepted) {
    for (const char* name : {"K61_0123.suf", "fw v2.suf", "a.b.c", "\xEB\x98\xA0.suf"})
        EXPECT_TRUE(IsSafeInfoFileName(name)) << name;
    // A name of exactly INFO_FILE_NAME_MAX bytes is accepted; the refused list holds one byte
    // more.
    const std::string longest(INFO_FILE_NAME_MAX, 'a');
    EXPECT_TRUE(IsSafeInfoFileName(longest));
    const std::string refused[] = {
        "",       ".",       "..",         "../x", "/abs",
        "a/b",    "a\\b",    "a..b",       "a\nb", std::string("a\0b", 3),
        "tab\tx", "del\x7F", longest + "a"};
    for (const std::string& name : refused)
        EXPECT_FALSE(IsSafeInfoFileName(name)) << name;
}

TEST(InfoFileName, IsPercentEncodedInTheUrl) {
    EXPECT_EQ(PercentEncode("K61_0123-v~1.suf"), "K61_0123-v~1.suf");
    // Only letters, digits and -_.~ stay as they are; every other byte becomes %XX in upper-case
    // hex, and multi-byte UTF-8 is encoded byte by byte.
    EXPECT_EQ(PercentEncode("a b?c#d%e&f+"), "a%20b%3Fc%23d%25e%26f%2B");
    EXPECT_EQ(PercentEncode("\xEB\x98\xA0"), "%EB%98%A0");
}

// ---- The scan ----

class InfoScanTest : public testing::Test {
protected:
    // Scans `lines` (sorted first, as the list keeps them) for `pid`; the device answers
    // m_deviceVersion and each question is counted.
    void Scan(std::vector<std::string> lines, uint16_t pid, bool skip = false) {
        // Sorted without case before the scan, so an index and the first match refer to this
        // order.
        SortWithoutCase(lines);
        ScanFirmwareInfo(
            lines, pid, skip, "https://server.example/", "/data",
            [this] {
                // Counts how often the scan asks the device, so a test can tell when the
                // comparison was skipped.
                ++m_asked;
                return m_deviceVersion;
            },
            m_scan);
    }
    InfoScan m_scan;
    uint32_t m_deviceVersion = Packed(1, 0, 0);
    int m_asked = 0;
};

TEST_F(InfoScanTest, MatchesThePidAndComparesWithTheDevice) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        uint16_t pid;
        uint32_t device;
        bool matched;
        int newer;
        const char* url;
    } cases[] = {
        {"newer",
         {"K61\t0x6C201A01\t1.0.1\tk61.suf"},
         0x1A01,
         Packed(1, 0, 0),
         true,
         1,
         "https://server.example/Quolmer/k61.suf"},
        {"equal is not newer",
         {"K61\t6C201A01\t1.0.0\tk61.suf"},
         0x1A01,
         Packed(1, 0, 0),
         true,
         0,
         "https://server.example/Quolmer/k61.suf"},
        {"older",
         {"K61\t6C201A01\t0.9.9\tk61.suf"},
         0x1A01,
         Packed(1, 0, 0),
         true,
         0,
         "https://server.example/Quolmer/k61.suf"},
        {"another VID, same PID",
         {"Other\t12341A01\t2.0.0\tother.suf"},
         0x1A01,
         Packed(1, 0, 0),
         true,
         1,
         "https://server.example/Quolmer/other.suf"},
        {"a silent device reads as 0",
         {"K61\t1A01\t0.0.1\tk61.suf"},
         0x1A01,
         0,
         true,
         1,
         "https://server.example/Quolmer/k61.suf"},
        // Unusable lines, hostile names and other PIDs do not stop the scan.
        {"skips to the match",
         {"a\tbroken", "b\t1A01\t9.9.9\t../x", "c\t1A01\t9.9.9\t/abs", "d\t1A01\t9.9.9\ta\\b",
          "e\t1A01\t9.9.9\ta\nb", "f\t1A01\tno point\tx.suf", "g\tE110\t1.0.0\tk87.suf",
          "h\t1A01\t1.2.3\tk61 new.suf"},
         0x1A01,
         Packed(1, 0, 0),
         true,
         1,
         "https://server.example/Quolmer/k61%20new.suf"},
        // Without a match there is no file to fetch: not the last examined line's.
        {"no match: no file",
         {"a\tE110\t1.0.0\tk87.suf", "b\t1A01\t1.0.0\t../x"},
         0x1A01,
         Packed(1, 0, 0),
         false,
         0,
         ""},
    };
    for (const auto& c : cases) {
        // Everything is reset per case, since a scan without a match keeps earlier results.
        m_scan = InfoScan{};
        m_deviceVersion = c.device;
        m_asked = 0;
        Scan(c.lines, c.pid);
        EXPECT_EQ(m_scan.bMatched, c.matched) << c.name;
        EXPECT_EQ(m_scan.bNewFirmware, c.newer) << c.name;
        // The device is asked exactly once when a line matches and never otherwise.
        EXPECT_EQ(m_asked, c.matched ? 1 : 0) << c.name;
        EXPECT_EQ(m_scan.strDownloadUrl, c.url) << c.name;
        EXPECT_EQ(m_scan.strDownloadFile.empty(), !c.matched) << c.name;
        // nInfoCount counts every line given, usable or not.
        EXPECT_EQ(m_scan.nInfoCount, static_cast<int>(c.lines.size())) << c.name;
        if (c.matched) {
            EXPECT_EQ(m_scan.dwDeviceVersion, c.device) << c.name;
            // dwNewVersion holds the info line's version only when it is newer, else 0.
            EXPECT_EQ(m_scan.dwNewVersion, c.newer ? m_scan.dwInfoVersion : 0u) << c.name;
        }
    }
}

TEST_F(InfoScanTest, TheMatchingLinesDigestIsKeptForTheDownload) {
    // 64 upper-case hex characters are accepted as a digest.
    const std::string digest = std::string(64, 'A');
    Scan({"K61\t1A01\t2.0.0\tk61.suf\tsha256=" + digest, "K87\tE110\t2.0.0\tk87.suf"}, 0x1A01);
    ASSERT_TRUE(m_scan.bMatched);
    EXPECT_EQ(m_scan.sha256, ParseSha256Hex(digest));
    // A later match without a digest clears the one kept from the previous scan.
    Scan({"K61\t1A01\t2.0.0\tk61.suf"}, 0x1A01);
    EXPECT_EQ(m_scan.sha256, std::nullopt);
}

TEST_F(InfoScanTest, OfTwoLinesForOnePidTheOneThatSortsFirstWithoutCaseIsUsed) {
    Scan({"b-K61\t1A01\t3.0.0\tsecond.suf", "A-K61\t1A01\t2.0.0\tfirst.suf"}, 0x1A01);
    // Index 0 is "A-K61", which sorts before "b-K61" without case; its version 2.0.0 is used
    // although the other line's is higher.
    EXPECT_EQ(m_scan.nInfoIndex, 0);
    EXPECT_EQ(m_scan.dwNewVersion, Packed(2, 0, 0));
    // The local file is the data directory, a slash and the plain file name.
    EXPECT_EQ(m_scan.strDownloadFile, "/data/first.suf");
}

TEST_F(InfoScanTest, ANoMatchKeepsThePreviousResultsAndTheSkipFlagAsksNoDevice) {
    Scan({"K61\t1A01\t2.0.0\tk61.suf"}, 0x1A01);
    ASSERT_EQ(m_scan.bNewFirmware, 1);
    Scan({"K87\tE110\t2.0.0\tk87.suf"}, 0x1A01);
    EXPECT_FALSE(m_scan.bMatched);
    EXPECT_EQ(m_scan.strDownloadUrl, "");  // the earlier match's file is not offered again
    EXPECT_EQ(m_scan.strDownloadFile, "");
    // The index stops at 1, one past the single line examined.
    EXPECT_EQ(m_scan.nInfoIndex, 1);
    EXPECT_EQ(m_scan.bNewFirmware, 1);
    EXPECT_EQ(m_scan.dwNewVersion, Packed(2, 0, 0));

    m_asked = 0;
    m_deviceVersion = Packed(9, 9, 9);
    // With skip the line still matches, but the device is not asked, so bNewFirmware and
    // dwNewVersion keep the previous scan's values while dwInfoVersion takes this line's 1.0.0.
    Scan({"K61\t1A01\t1.0.0\tk61.suf"}, 0x1A01, /*skip=*/true);
    EXPECT_TRUE(m_scan.bMatched);
    EXPECT_EQ(m_scan.bNewFirmware, 1);
    EXPECT_EQ(m_asked, 0);
    EXPECT_EQ(m_scan.dwNewVersion, Packed(2, 0, 0));  // unchanged by a skipped comparison
    EXPECT_EQ(m_scan.dwInfoVersion, Packed(1, 0, 0));
}

// ---- Reading the downloaded file ----

TEST(InfoFile, IsReadAsCodePage949SortedWithoutCaseAndDeleted) {
    CTestDir dir;
    // "한글" and a name with a character of the code page's extension, whose second byte
    // (0x63) is an ASCII letter; CR LF and LF line ends; no end on the last line.
    const std::string text =
        "zeta\t1A02\t1.0.0\tz.suf\r\n"
        "\xC7\xD1\xB1\xDB\t0x6C201A01\t1.2.3\t\x8C\x63.suf\n"
        "Alpha\t1A03\t1.0.0\ta.suf";
    // Loading deletes the file after reading it, as the next check confirms.
    const std::string path = dir.Write("info.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::string> lines;
    ASSERT_TRUE(LoadFirmwareInfo(path, lines));
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::vector<std::string> expected = {
        "Alpha\t1A03\t1.0.0\ta.suf",
        "zeta\t1A02\t1.0.0\tz.suf",
        "\xED\x95\x9C\xEA\xB8\x80\t0x6C201A01\t1.2.3\t\xEB\x98\xA0.suf",
    };
    // The decoded line, whose first byte is above 0x7F, sorts after both ASCII lines.
    EXPECT_EQ(lines, expected);

    InfoScan scan;
    ScanFirmwareInfo(
        lines, 0x1A01, true, "https://s", dir.Path("d"), [] { return 0u; }, scan);
    EXPECT_EQ(scan.strDownloadUrl, "https://s/Quolmer/%EB%98%A0.suf");
    EXPECT_EQ(scan.strDownloadFile, dir.Path("d") + "/\xEB\x98\xA0.suf");
}

TEST(InfoFile, KeepsOnlyTheLinesTheScanCanUse) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"the cap in empty lines", std::string(INFO_FILE_LIMIT, '\n'), {}},
        {"the cap in CR LF",
         [] {
             std::string t;
             // The largest run of whole CR LF pairs that fits within the cap.
             while (t.size() + 2 <= INFO_FILE_LIMIT)
                 t += "\r\n";
             return t;
         }(),
         {}},
        {"junk around a line",
         "junk\n\n\xFF\xFE\nK61\t1A01\t1.0.0\tk.suf\r\nno\ttabs\tenough\n",
         {"K61\t1A01\t1.0.0\tk.suf"}},
    };
    for (const auto& c : cases) {
        CTestDir dir;
        const std::string path =
            dir.Write("info.txt", std::vector<uint8_t>(c.text.begin(), c.text.end()));
        // "earlier" disappears, so a successful load replaces the list instead of appending to it.
        std::vector<std::string> lines = {"earlier"};
        ASSERT_TRUE(LoadFirmwareInfo(path, lines)) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

TEST(InfoFile, AMissingOrOversizedFileLeavesTheListAsItWas) {
    CTestDir dir;
    std::vector<std::string> lines = {"kept"};
    EXPECT_FALSE(LoadFirmwareInfo(dir.Path("missing.txt"), lines));
    // One byte over INFO_FILE_LIMIT is refused, while the cases above show a file of exactly the
    // limit is read.
    const std::string big = dir.Write("big.txt", std::vector<uint8_t>(INFO_FILE_LIMIT + 1, 'a'));
    EXPECT_FALSE(LoadFirmwareInfo(big, lines));
    EXPECT_EQ(lines, std::vector<std::string>{"kept"});
}

// An invalid byte, or a lead byte cut off at the end, becomes U+FFFD (EF BF BD in UTF-8) and
// decoding goes on after it.
TEST(Cp949, AnInvalidSequenceBecomesOneReplacementCharacter) {
    EXPECT_EQ(DecodeCp949("a\xFF"
                          "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(DecodeCp949("cut\xC7"), "cut\xEF\xBF\xBD");
    // A pair the table lacks at the very end (a fuzzer's find: the decoder once stepped past
    // the text here): it ends the text without reading beyond it.
    EXPECT_EQ(DecodeCp949("0\xA2\xE8").substr(0, 1), "0");
}

// ---- The inactivity rule ----

TEST(InactivityRule, AbortsAReportThatComesMoreThanSixtySecondsAfterThePrevious) {
    // The gap is measured from the previous report: reports at 30 s and 91 s differ by 61 s and
    // abort, while gaps of exactly 60 s pass.
    const struct {
        const char* name;
        std::vector<int64_t> reportsAtMs;  // after the start
        bool runsToTheEnd;
    } cases[] = {
        {"first report after 61 s", {61'000}, false},
        {"a report every 59 s", {59'000, 118'000, 177'000, 236'000}, true},
        {"a report exactly 60 s after the previous", {60'000, 120'000}, true},
        {"a late report after good ones", {30'000, 91'000}, false},
    };
    for (const auto& c : cases) {
        CVirtualClock clock(1'000'000);  // on a whole second, so the 60 s are exact
        // CCallback reads time from this virtual clock until SetClock(nullptr) at the end of each
        // case.
        SetClock(&clock);
        CCallback callback;
        bool ok = true;
        int64_t at = 0;
        for (int64_t report : c.reportsAtMs) {
            // Advance by the gap since the last report, not by the absolute time.
            clock.Advance(report - at);
            at = report;
            ok = callback.OnProgress();
            // The first refused report ends the case, so ok records whether every report was
            // accepted.
            if (!ok)
                break;
        }
        EXPECT_EQ(ok, c.runsToTheEnd) << c.name;
        SetClock(nullptr);
    }
}

TEST(InactivityRule, WaitingWithoutDataEndsOnlyAfterTheDeadlineAndDoesNotMoveIt) {
    CVirtualClock clock(1'000'000);
    SetClock(&clock);
    CCallback callback;
    clock.Advance(60'000);
    EXPECT_TRUE(callback.InTime());
    clock.Advance(999);
    // 60.999 s still counts as 60 whole seconds and is in time.
    EXPECT_TRUE(callback.InTime());  // whole seconds
    clock.Advance(1);
    EXPECT_FALSE(callback.InTime());
    // Calling InTime did not move the deadline, so progress after it is refused too.
    EXPECT_FALSE(callback.OnProgress());
    SetClock(nullptr);
}

}  // namespace
