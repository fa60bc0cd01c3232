/*
 * Converts SHA-256 digests to and from hexadecimal text; the hashing itself comes from Sha256,
 * which the header declares.
 */
#include "online/sha256.h"

#include <cctype>

std::string Sha256Hex(std::span<const uint8_t> data) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : Sha256(data)) {
        out += HEX[b >> 4];
        out += HEX[b & 0xF];
    }
    return out;
}

std::optional<Sha256Digest> ParseSha256Hex(std::string_view text) {
    // Two digits per byte, so 64 digits fill exactly the 32 digest bytes.
    if (text.size() != 64)
        return std::nullopt;
    Sha256Digest digest{};
    for (size_t i = 0; i < text.size(); ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else
            return std::nullopt;
        // Each byte takes two digits, high digit first. For "3f", byte 0 becomes 0x3 and then
        // 0x3F; because the digest starts zeroed, the first shift adds nothing.
        digest[i / 2] = static_cast<uint8_t>(digest[i / 2] << 4 | v);
    }
    return digest;
}
