// The firmware info file the update server publishes: one line per firmware, TAB-separated
// label, id (VID in the upper 16 bits, PID in the lower), version and file name. Reading,
// parsing and the scan for the attached device's PID. Toolkit-free; no network here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "online/sha256.h"

// Where the server keeps the info file and the firmware files, below its base URL.
inline constexpr std::string_view INFO_FILE_URL_PATH = "/QVNUpdate/QVNFWInfoV1.txt";
inline constexpr std::string_view FIRMWARE_URL_DIR = "/Quolmer/";
// The local name of the downloaded info file (in the data directory; deleted once read).
inline constexpr std::string_view INFO_FILE_NAME = "QVNFWInfoV1.txt";
// Neither an info file nor a firmware file is larger than this; a bigger download is aborted.
inline constexpr uint64_t INFO_FILE_LIMIT = 1u << 20;
inline constexpr uint64_t FIRMWARE_FILE_LIMIT = 1u << 20;
// The longest file name accepted from the info file, in bytes.
inline constexpr size_t INFO_FILE_NAME_MAX = 255;

// One usable line of the info file.
struct InfoLine {
    uint32_t dwId = 0;       // the id field; its low 16 bits are the PID the line is for
    uint32_t dwVersion = 0;  // packed: major << 16 | minor << 8 | last
    std::string strFile;     // the firmware's file name on the server (UTF-8)
    std::optional<Sha256Digest> sha256;  // the file's digest, when the line gives one
};

// Packs "major.minor.last": major is the number before the first point, minor the number
// after it, last the number after the last point, each read as a decimal conversion that
// stops at the first non-digit (no digits: 0) and cut to its low 8 bits. So "1.05" packs as
// 1, 5, 5 and "1.2.3.4" as 1, 2, 4.
uint32_t PackInfoVersion(std::string_view text);

// Splits one line into its fields: the label before the first TAB; the id, the first
// non-empty field after it (hexadecimal, with or without 0x); the version, the next
// non-empty field; the file name, the text after the last TAB. After the file name a line
// may carry "sha256=" and the file's 64-digit hexadecimal SHA-256 as one more field. nullopt
// for a line without an id, without a version holding a point, whose last field is the
// version itself, or whose digest field is malformed. No copy but the file name is made. The
// file name is not checked here (see IsSafeInfoFileName).
std::optional<InfoLine> ParseInfoLine(std::string_view line);

// A name from the info file becomes a local path and part of a URL, so only a plain file
// name is accepted: not empty, at most INFO_FILE_NAME_MAX bytes, no '/' or '\\', no "..",
// not ".", no control character.
bool IsSafeInfoFileName(std::string_view name);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string PercentEncode(std::string_view text);

// Code page 949 text to UTF-8 (iconv; the process locale is not touched). A byte sequence
// that is not valid code page 949 becomes U+FFFD.
std::string DecodeCp949(std::string_view text);

// Sorts lines alphabetically without regard to ASCII case; equal lines keep their order.
void SortWithoutCase(std::vector<std::string>& lines);

// The info file's bytes as the list keeps them: decoded from code page 949 in one pass with
// one converter, one entry per line that ParseInfoLine can use (others are dropped), line
// ends removed, sorted without regard to case.
std::vector<std::string> SplitInfoLines(std::string_view bytes);

// Reads the downloaded info file at `path` (at most INFO_FILE_LIMIT bytes) into the list as
// SplitInfoLines keeps it, and deletes the file.
// False when it cannot be read: `lines` is then unchanged (the file is deleted all the
// same when it exists).
bool LoadFirmwareInfo(const std::string& path, std::vector<std::string>& lines);

// What a download command says after a scan without a match.
inline constexpr const char* TEXT_NOTHING_OFFERED =
    "nothing to download: the server offers no firmware for this device";

// The controller's scan state, read and written by ScanFirmwareInfo.
struct InfoScan {
    int nInfoCount = 0;  // lines in the list when the scan started
    int nInfoIndex = 0;  // line being examined; after a match, the matching line
    bool bMatched = false;
    // The matching line's file; empty after a scan without a match. The local file is also
    // empty without a data directory.
    std::string strDownloadUrl;
    std::string strDownloadFile;         // data directory + "/" + the file name
    std::optional<Sha256Digest> sha256;  // the matching line's digest, when it gives one
    uint32_t dwInfoVersion = 0;          // the matching line's packed version
    int bNewFirmware = 0;
    uint32_t dwNewVersion = 0;     // the matching line's version when newer, else 0
    uint32_t dwDeviceVersion = 0;  // the device's packed version as read for the comparison
};

// Examines the lines in order until one is for `wInfoPid`; a line that does not parse or
// whose name is refused is skipped. A match sets the download URL (baseUrl + "/Quolmer/" +
// the percent-encoded name), the local file and the digest; without a match they are empty. On a
// match with `bSkipVersionCheck` the line counts as newer without asking the device; otherwise
// `readDeviceVersion` gives the device's packed version (0 when it does not answer) and the
// line is newer when that is lower. Without a match bNewFirmware, dwNewVersion and
// dwDeviceVersion keep their values.
void ScanFirmwareInfo(std::span<const std::string> lines, uint16_t wInfoPid, bool bSkipVersionCheck,
                      std::string_view baseUrl, const std::string& dataDir,
                      const std::function<uint32_t()>& readDeviceVersion, InfoScan& scan);
