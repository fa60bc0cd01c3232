#include "online/firmware_info.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "firmware/suf_file.h"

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

std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

size_t NextNonEmpty(const std::vector<std::string_view>& fields, size_t from) {
    while (from < fields.size() && fields[from].empty())
        ++from;
    return from;
}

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
    const std::vector<std::string_view> fields = SplitTabs(line);
    const size_t id = NextNonEmpty(fields, 1);
    if (id >= fields.size())
        return std::nullopt;
    const size_t version = NextNonEmpty(fields, id + 1);
    // The file name is the last field; a line whose version is its last field names no file.
    if (version + 1 >= fields.size() || fields[version].find('.') == std::string_view::npos)
        return std::nullopt;
    InfoLine out;
    out.dwId = HexValue(fields[id]);
    out.dwVersion = PackInfoVersion(fields[version]);
    out.strFile = std::string(fields.back());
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

std::string DecodeCp949(std::string_view text) {
    const iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text);  // no converter: ASCII still reads right
    std::string out;
    std::string in(text);
    char* src = in.data();
    size_t srcLeft = in.size();
    char buf[256];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An invalid or cut-off sequence: one replacement character for its first byte.
            out += "\xEF\xBF\xBD";
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

void SortWithoutCase(std::vector<std::string>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(
            a.begin(), a.end(), b.begin(), b.end(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
    });
}

std::vector<std::string> SplitInfoLines(std::string_view bytes) {
    std::vector<std::string> list;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos)
            end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        list.push_back(DecodeCp949(line));
        start = end + 1;
    }
    SortWithoutCase(list);
    return list;
}

bool LoadFirmwareInfo(const std::string& path, std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    const FileReadError read = ReadWholeFile(path, bytes, INFO_FILE_LIMIT);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (read != FileReadError::None)
        return false;
    lines =
        SplitInfoLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

void ScanFirmwareInfo(std::span<const std::string> lines, uint16_t wInfoPid, bool bSkipVersionCheck,
                      std::string_view baseUrl, const std::string& dataDir,
                      const std::function<uint32_t()>& readDeviceVersion, InfoScan& scan) {
    scan.nInfoCount = static_cast<int>(lines.size());
    scan.bMatched = false;
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.remove_suffix(1);
    for (scan.nInfoIndex = 0; scan.nInfoIndex < scan.nInfoCount; ++scan.nInfoIndex) {
        const std::optional<InfoLine> line = ParseInfoLine(lines[scan.nInfoIndex]);
        if (!line || !IsSafeInfoFileName(line->strFile))
            continue;
        scan.strDownloadUrl =
            std::string(baseUrl) + std::string(FIRMWARE_URL_DIR) + PercentEncode(line->strFile);
        scan.strDownloadFile = dataDir + "/" + line->strFile;
        if ((line->dwId & 0xFFFF) != wInfoPid)
            continue;

        scan.bMatched = true;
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
