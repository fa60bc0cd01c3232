#include <cstdint>

#include "detect/detect.h"

namespace {

// Where the third character of a UTF-8 text starts (its size when it has fewer). A character
// is a lead byte with the continuation bytes (10xxxxxx) that follow it, so a multi-byte
// character is never cut; a stray continuation byte at the start counts as one character.
std::size_t AfterTwoCharacters(const std::string& text) {
    int starts = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if ((i == 0 || !continuation) && ++starts == 3)
            return i;
    }
    return text.size();
}

}  // namespace

std::string FileVersionFromPath(const std::string& path) {
    std::string field;
    const std::size_t first = path.find('_');
    if (first != std::string::npos) {
        const std::size_t second = path.find('_', first + 1);
        field = second == std::string::npos ? path.substr(first + 1)
                                            : path.substr(first + 1, second - first - 1);
    }
    const std::size_t cut = AfterTwoCharacters(field);
    return field.substr(0, cut) + "." + field.substr(cut);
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
