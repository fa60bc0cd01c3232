#include "online/firmware_info.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "firmware/suf_file.h"
#include "online/sha256.h"
#include "platform/platform.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads like the C library's decimal conversion: blanks, a sign, digits up to the first
// non-digit. Only the low 8 bits are kept, so the wrap of a long number does not matter.
uint32_t DecimalLow8(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + static_cast<uint32_t>(text[at] - '0');
    return (negative ? 0u - value : value) & 0xFF;
}

// Hexadecimal like the C library's conversion with base 16: blanks, an optional 0x, digits.
uint32_t HexValue(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    if (text.size() - at >= 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X'))
        at += 2;
    uint32_t value = 0;
    for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
        value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// The next non-empty TAB-separated field at or after `at` (which is the start of a field):
// its start and end, or npos when none follows.
std::pair<size_t, size_t> NextNonEmptyField(std::string_view line, size_t at) {
    while (at < line.size() && line[at] == '\t')
        ++at;
    if (at >= line.size())
        return {std::string_view::npos, std::string_view::npos};
    return {at, std::min(line.find('\t', at), line.size())};
}

constexpr std::string_view DIGEST_FIELD = "sha256=";

}  // namespace

uint32_t PackInfoVersion(std::string_view text) {
    const size_t first = text.find('.');
    const size_t last = text.rfind('.');
    const uint32_t major = DecimalLow8(text);
    const uint32_t minor =
        first == std::string_view::npos ? 0 : DecimalLow8(text.substr(first + 1));
    const uint32_t least = last == std::string_view::npos ? 0 : DecimalLow8(text.substr(last + 1));
    return major << 16 | minor << 8 | least;
}

std::optional<InfoLine> ParseInfoLine(std::string_view line) {
    InfoLine out;
    // An optional digest after the known fields; a malformed one makes the line unusable.
    size_t lastTab = line.rfind('\t');
    if (lastTab != std::string_view::npos &&
        line.substr(lastTab + 1).substr(0, DIGEST_FIELD.size()) == DIGEST_FIELD) {
        out.sha256 = ParseSha256Hex(line.substr(lastTab + 1 + DIGEST_FIELD.size()));
        if (!out.sha256)
            return std::nullopt;
        line = line.substr(0, lastTab);
        lastTab = line.rfind('\t');
    }
    const size_t label = line.find('\t');
    if (label == std::string_view::npos)
        return std::nullopt;
    const auto [idStart, idEnd] = NextNonEmptyField(line, label + 1);
    if (idStart == std::string_view::npos)
        return std::nullopt;
    const auto [versionStart, versionEnd] = NextNonEmptyField(line, idEnd);
    // The file name is the last field; a line whose version is its last field names no file.
    if (versionStart == std::string_view::npos || versionEnd >= line.size())
        return std::nullopt;
    const std::string_view version = line.substr(versionStart, versionEnd - versionStart);
    if (version.find('.') == std::string_view::npos)
        return std::nullopt;
    out.dwId = HexValue(line.substr(idStart, idEnd - idStart));
    out.dwVersion = PackInfoVersion(version);
    out.strFile = std::string(line.substr(lastTab + 1));
    return out;
}

bool IsSafeInfoFileName(std::string_view name) {
    if (name.empty() || name.size() > INFO_FILE_NAME_MAX || name == "." ||
        name.find("..") != std::string_view::npos) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

std::string PercentEncode(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        }
    }
    return out;
}

void SortWithoutCase(std::vector<std::string>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    });
}

namespace {

// The decoded text's usable lines, line ends removed, in file order.
std::vector<std::string> UsableLines(std::string_view text) {
    std::vector<std::string> list;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a line the scan can use is kept: a file of empty or junk lines costs nothing.
        if (ParseInfoLine(line))
            list.emplace_back(line);
        start = end + 1;
    }
    return list;
}

}  // namespace

// One converter for the whole file: no byte of a line end or a TAB is part of a code page 949
// character, so decoding first and splitting after is the same as line by line.
std::vector<std::string> SplitInfoLines(std::string_view bytes) {
    std::vector<std::string> list = UsableLines(DecodeCp949(bytes));
    SortWithoutCase(list);
    return list;
}

bool LoadFirmwareInfo(const std::string& path, std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    const FileReadError read = ReadWholeFile(path, bytes, INFO_FILE_LIMIT);
    std::error_code ec;
    std::filesystem::remove(PathFromUtf8(path), ec);
    if (read != FileReadError::None)
        return false;
    // Each copy is let go once the next is made: the file's bytes, their text, the lines.
    std::string text =
        DecodeCp949(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    bytes = {};
    std::vector<std::string> list = UsableLines(text);
    text = {};
    SortWithoutCase(list);
    lines = std::move(list);
    return true;
}

void ScanFirmwareInfo(std::span<const std::string> lines, uint16_t wInfoPid, bool bSkipVersionCheck,
                      std::string_view baseUrl, const std::string& dataDir,
                      const std::function<uint32_t()>& readDeviceVersion, InfoScan& scan) {
    scan.nInfoCount = static_cast<int>(lines.size());
    scan.bMatched = false;
    // Only a matching line names a file to fetch: another device's file is never offered.
    scan.strDownloadUrl.clear();
    scan.strDownloadFile.clear();
    scan.sha256.reset();
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.remove_suffix(1);
    for (scan.nInfoIndex = 0; scan.nInfoIndex < scan.nInfoCount; ++scan.nInfoIndex) {
        const std::optional<InfoLine> line = ParseInfoLine(lines[scan.nInfoIndex]);
        if (!line || !IsSafeInfoFileName(line->strFile) || (line->dwId & 0xFFFF) != wInfoPid)
            continue;

        scan.bMatched = true;
        scan.strDownloadUrl =
            std::string(baseUrl) + std::string(FIRMWARE_URL_DIR) + PercentEncode(line->strFile);
        // Without a data folder there is nowhere to put the file (the download says so).
        if (!dataDir.empty())
            scan.strDownloadFile = dataDir + "/" + line->strFile;
        scan.sha256 = line->sha256;
        scan.dwInfoVersion = line->dwVersion;
        if (bSkipVersionCheck) {
            scan.bNewFirmware = 1;
            return;
        }
        const uint32_t device = readDeviceVersion();
        const bool newer = device < line->dwVersion;
        scan.bNewFirmware = newer ? 1 : 0;
        scan.dwNewVersion = newer ? line->dwVersion : 0;
        scan.dwDeviceVersion = device;
        return;
    }
}
