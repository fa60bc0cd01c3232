/*
 * Turns counter text into seven-segment drawing data without painting. LayoutCounter decodes the
 * UTF-8 text one character at a time and gives each character a cell x and a code from
 * SegmentCode. SegmentLines then expands one code at one cell into line segments. Both spacing and
 * segment size scale with the t and L that ComputeCounterMetrics derives from the client height,
 * so layout and line expansion must be given the same metrics.
 */
#include "face/static_counter_state.h"

int SegmentCode(char32_t ch) {
    static constexpr int DIGITS[10] = {0xFC, 0x60, 0xDA, 0xF2, 0x66, 0xB6, 0xBE, 0xE0, 0xFE, 0xF6};
    if (ch >= U'0' && ch <= U'9')
        return DIGITS[ch - U'0'];
    switch (ch) {
        case U'-':
            return 0x02;
        case U'.':
            return SEG_DECIMAL_POINT;
        case U':':
            return SEG_COLON;
        default:
            return SEG_NONE;
    }
}

// The bar's height comes off the digits' height, less two. For example, h 28 without a bar gives t
// = int(1.68) = 1 and L = int(9.8) = 9; tiny heights still get 1 for each.
CounterMetrics ComputeCounterMetrics(int h, bool showBar, int barHeight) {
    if (showBar)
        h = h + 2 - barHeight;
    CounterMetrics m;
    m.t = static_cast<int>(h * 0.06);
    m.L = static_cast<int>(h * 0.35);
    if (m.t < 1)
        m.t = 1;
    if (m.L < 1)
        m.L = 1;
    return m;
}

std::vector<SegmentLine> SegmentLines(int code, int x0, const CounterMetrics& m) {
    const int t = m.t;
    const int L = m.L;
    std::vector<SegmentLine> lines;
    if (code == GHOST_DIGIT)
        code = 0xFE;
    // The decimal point and colon codes set none of the bits 0x80..0x02, so the segment loop would
    // draw nothing for them and they are handled first.
    if (code == SEG_DECIMAL_POINT) {
        lines.push_back({x0 + 2 * t, 2 * L + 4 * t, x0 + L / 2, 2 * L + 4 * t});
        return lines;
    }
    if (code == SEG_COLON) {
        lines.push_back({x0 + 4 * t, L, x0 + L / 2 + 2 * t, L});
        lines.push_back({x0 + 4 * t, 2 * L + t, x0 + L / 2 + 2 * t, 2 * L + t});
        return lines;
    }
    if (code < 0)
        return lines;
    const SegmentLine segments[7] = {
        {x0 + 2 * t, t, x0 + L, t},                          // a
        {x0 + L + t, 2 * t, x0 + L + t, L + 2 * t},          // b
        {x0 + L + t, L + 4 * t, x0 + L + t, 2 * L + 3 * t},  // c
        {x0 + 2 * t, 2 * L + 4 * t, x0 + L, 2 * L + 4 * t},  // d
        {x0 + t, L + 4 * t, x0 + t, 2 * L + 3 * t},          // e
        {x0 + t, 2 * t, x0 + t, L + 2 * t},                  // f
        {x0 + 2 * t, L + 3 * t, x0 + L, L + 3 * t},          // g
    };
    for (int i = 0; i < 7; ++i) {
        // Bit 0x80 selects segment a and each lower bit the next, in the array's order a..g.
        if (code & (0x80 >> i))
            lines.push_back(segments[i]);
    }
    return lines;
}

namespace {

// Decodes one UTF-8 character at i and advances i; a malformed byte stands for itself.
char32_t NextChar(const std::string& s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i++);
    int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t ch = more == 3 ? b & 0x07 : more == 2 ? b & 0x0F : more == 1 ? b & 0x1F : b;
    // Stops at the string's end or at the first non-continuation byte, so a truncated sequence
    // yields only the bits gathered, and the next byte starts a new character.
    while (more-- > 0 && i < s.size() && (byte(i) & 0xC0) == 0x80)
        ch = (ch << 6) | (byte(i++) & 0x3F);
    return ch;
}

}  // namespace

std::vector<CounterCell> LayoutCounter(const std::string& text, const CounterMetrics& m) {
    std::vector<CounterCell> cells;
    int x = 0;
    char32_t previous = 0;
    for (size_t i = 0; i < text.size();) {
        const char32_t ch = NextChar(text, i);
        if (!cells.empty()) {
            // Cells normally advance by L + 4t, but a colon sits t + L after its predecessor and
            // the character after a colon sits L + 1 after it. With t 1 and L 9, "1:2" gives x 0,
            // 10 and 20.
            x += ch == U':' ? m.t + m.L : previous == U':' ? m.L + 1 : m.L + 4 * m.t;
        }
        cells.push_back({x, SegmentCode(ch), ch != U':'});
        previous = ch;
    }
    return cells;
}
