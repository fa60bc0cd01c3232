#include <cstdint>

#include "detect/detect.h"

std::string FileVersionFromPath(const std::string& path) {
    std::string field;
    const std::size_t first = path.find('_');
    if (first != std::string::npos) {
        const std::size_t second = path.find('_', first + 1);
        field = second == std::string::npos ? path.substr(first + 1)
                                            : path.substr(first + 1, second - first - 1);
    }
    if (field.size() <= 2)
        return field + ".";
    return field.substr(0, 2) + "." + field.substr(2);
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint16_t ParseHexId(const std::string& text) {
    // Base-16 conversion of a 32-bit unsigned long: blanks, a sign, a 0x prefix, then
    // digits up to the first non-digit; overflow saturates; a minus sign wraps.
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only before a digit; otherwise the 0 alone is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(HexDigit(text[i]));
        if (value > UINT32_MAX) {
            overflow = true;
            value = UINT32_MAX;
        }
    }
    uint32_t result = static_cast<uint32_t>(value);
    if (!overflow && negative)
        result = 0u - result;
    return static_cast<uint16_t>(result & 0xFFFF);
}
