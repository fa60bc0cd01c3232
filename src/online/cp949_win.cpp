#include "online/firmware_info.h"
#include "platform/win_text.h"

namespace {

constexpr unsigned CP_KOREAN = 949;
constexpr const char* REPLACEMENT = "\xEF\xBF\xBD";

}  // namespace

std::string DecodeCp949(std::string_view text) {
    if (const auto whole = Utf8FromCodePage(text, CP_KOREAN))
        return *whole;
    // Some sequence is invalid: one character at a time, a lead byte with its trail byte,
    // and one replacement character for the first byte of what does not decode.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size()) {
            if (const auto pair = Utf8FromCodePage(text.substr(i, 2), CP_KOREAN)) {
                out += *pair;
                i += 2;
                continue;
            }
        }
        out += REPLACEMENT;
        ++i;
    }
    return out;
}
