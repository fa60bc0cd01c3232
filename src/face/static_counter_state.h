// The counter display's text, colours and seven-segment geometry without painting.
// CStaticCounter wraps it; tests drive it directly. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "face/color_ref.h"

inline constexpr int SEG_DECIMAL_POINT = 0x100;
inline constexpr int SEG_COLON = 0x101;
inline constexpr int GHOST_DIGIT = 999;
inline constexpr int SEG_NONE = -1;

// The segment code of a character (bit 0x80 segment a .. 0x02 segment g, or the decimal
// point or colon code), SEG_NONE for a character without one.
int SegmentCode(char32_t ch);

struct CounterMetrics {
    int t = 1;  // segment line width and inset
    int L = 1;  // segment length unit
};

// The metrics of a control whose client height is h.
CounterMetrics ComputeCounterMetrics(int h, bool showBar, int barHeight);

// One segment line from (x1, y1) towards (x2, y2), the end point excluded, of width t.
struct SegmentLine {
    int x1, y1, x2, y2;
    friend bool operator==(const SegmentLine&, const SegmentLine&) = default;
};

// The lines of a code drawn in the cell whose left edge is x0, in the order a..g, then the
// decimal point or the colon's two dashes. GHOST_DIGIT gives all seven segments.
std::vector<SegmentLine> SegmentLines(int code, int x0, const CounterMetrics& m);

// One character of the text at its cell position.
struct CounterCell {
    int x;
    int code;    // SEG_NONE for a character without a code
    bool ghost;  // a dim 8 behind it (every character but ":")
};

// The cells of a UTF-8 text, one per character.
std::vector<CounterCell> LayoutCounter(const std::string& text, const CounterMetrics& m);

class CStaticCounterState {
public:
    std::string m_strDisplay = "0";
    COLORREF m_crBackground = RGB(0, 0, 0);
    COLORREF m_crDigit = RGB(100, 255, 100);
    bool m_bShowBar = true;
    int m_nBarHeight = 10;
    SysColors m_sys;

    // The unlit segments' colour: each channel of the digit colour divided by 3.
    COLORREF DimColor() const {
        return RGB(GetRValue(m_crDigit) / 3, GetGValue(m_crDigit) / 3, GetBValue(m_crDigit) / 3);
    }
    // Computes the metrics from client height h at the first call; later calls keep them.
    const CounterMetrics& EnsureMetrics(int h) {
        if (!m_bMetricsValid) {
            m_metrics = ComputeCounterMetrics(h, m_bShowBar, m_nBarHeight);
            m_bMetricsValid = true;
        }
        return m_metrics;
    }
    bool MetricsValid() const { return m_bMetricsValid; }

private:
    bool m_bMetricsValid = false;
    CounterMetrics m_metrics;
};
