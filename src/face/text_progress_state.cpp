/*
 * Answers the progress bar's messages and computes the geometry a paint needs. DeltaPos, StepIt
 * and the marquee tick all store through SetPos, which clamps the position. LayoutProgress,
 * ProgressText and PlaceProgressText only read the state, to split a client rectangle, build the
 * text and place it. The marquee direction is a file-level variable, so every bar's tick reads and
 * flips the same one.
 */
#include "face/text_progress_state.h"

#include <algorithm>
#include <cstdio>

namespace {

// One direction for every bar of the process, as the bars have always shared it.
int g_nMarqueeDirection = 1;

// Sums are formed in 64 bits and narrowed here, so a position plus a large step or delta saturates
// instead of wrapping.
int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Products of a width and the fraction are truncated; a position far outside the range (the
// range may shrink under it) must not overflow the conversion.
int TruncProduct(int extent, double f) {
    return static_cast<int>(std::clamp(extent * f, -1e9, 1e9));
}

}  // namespace

// Each bound is cut to its low 16 bits, so a minimum of -1 reads back as 0xFFFF.
uint32_t CTextProgressState::PackedRange() const {
    return (static_cast<uint32_t>(m_nMin) & 0xFFFF) |
           ((static_cast<uint32_t>(m_nMax) & 0xFFFF) << 16);
}

uint32_t CTextProgressState::SetRange(uint32_t packed) {
    return SetRange32(static_cast<int>(packed & 0xFFFF), static_cast<int>(packed >> 16));
}

// The bounds are stored unordered and unchecked, and the position is not re-clamped until the next
// SetPos.
uint32_t CTextProgressState::SetRange32(int minimum, int maximum) {
    const uint32_t old = PackedRange();
    m_nMin = minimum;
    m_nMax = maximum;
    return old;
}

int CTextProgressState::GetRange(bool wantLow, PBRANGE* range) const {
    if (range) {
        range->iLow = m_nMin;
        range->iHigh = m_nMax;
    }
    return wantLow ? m_nMin : m_nMax;
}

// The maximum is scaled by the block's percent and rounded: with 20 percent and a maximum of 100,
// (120 * 100 + 0.5) / 100 gives 120.
int CTextProgressState::MarqueeLimit() const {
    return static_cast<int>(
        std::clamp(((m_nMarqueePercent + 100.0) * m_nMax + 0.5) / 100.0, -2e9, 2e9));
}

int CTextProgressState::SetPos(int pos) {
    const int old = m_nPos;
    const int upper = IsMarquee() ? MarqueeLimit() : m_nMax;
    // The minimum is applied first, so when it exceeds the upper limit the upper limit wins.
    if (pos < m_nMin)
        pos = m_nMin;
    if (pos > upper)
        pos = upper;
    m_nPos = pos;
    return old;
}

int CTextProgressState::DeltaPos(int delta) {
    return SetPos(ClampToInt(int64_t{m_nPos} + delta));
}

int CTextProgressState::SetStep(int step) {
    return Swap(m_nStep, step);
}

int CTextProgressState::StepIt() {
    int64_t n = int64_t{m_nPos} + m_nStep;
    // A step past either end reflects once by the overshoot: position 95 with step 10 on 0..100
    // gives 105, then 0 + 5 = 5. SetPos clamps anything still out of range.
    if (n < m_nMin) {
        n = m_nMax - (m_nMin - n);
    } else if (n > m_nMax) {
        n = m_nMin + (n - m_nMax);
    }
    return SetPos(ClampToInt(n));
}

int CTextProgressState::SetMarquee(int start) {
    m_bShowPercent = 0;
    if (start != 0) {
        m_dwStyle |= PBS_MARQUEE;
    } else {
        m_dwStyle &= ~PBS_MARQUEE;
    }
    return start;
}

bool CTextProgressState::OnTimer(int timerId) {
    if (timerId != TIMER_MARQUEE)
        return false;
    const int p = GetPos();
    // The direction turns only once the position reaches MarqueeLimit or the minimum, so the block
    // runs fully off the far end before coming back.
    if (g_nMarqueeDirection == 1 && p >= MarqueeLimit()) {
        g_nMarqueeDirection = -1;
    } else if (g_nMarqueeDirection == -1 && p <= m_nMin) {
        g_nMarqueeDirection = 1;
    }
    SetPos(ClampToInt(int64_t{p} + g_nMarqueeDirection));
    return true;
}

ProgressLayout LayoutProgress(const CTextProgressState& s, const BarRect& r) {
    ProgressLayout out;
    const double span = static_cast<double>(s.Max()) - static_cast<double>(s.Min());
    out.fraction = span != 0 ? (static_cast<double>(s.GetPos()) - s.Min()) / span : 0.0;
    const double f = out.fraction;
    const int w = r.Width();
    const int h = r.Height();
    if (!s.IsMarquee()) {
        if (!s.IsVertical()) {
            const int edge = r.left + TruncProduct(w, f);
            out.done = {r.left, r.top, edge, r.bottom};
            out.rest = BarRect{edge, r.top, r.right, r.bottom};
        } else {
            const int edge = r.bottom - TruncProduct(h, f);
            out.done = {r.left, edge, r.right, r.bottom};
            out.rest = BarRect{r.left, r.top, r.right, edge};
        }
        return out;
    }
    // In marquee mode the position may exceed the maximum, so f can pass 1. The block's far edge
    // sits at f of the width, and the block reaches back from it by MarqueePercent of the width,
    // clipped to r. With width 385 and 20 percent, the block is (7700 + 50) / 100 = 77. At f 1.2,
    // right is clipped to r.right and left becomes r.left + 385, which leaves an empty block.
    if (!s.IsVertical()) {
        const int block = (w * s.MarqueePercent() + 50) / 100;
        int right = r.left + TruncProduct(w, f);
        int left = right - block;
        if (left <= r.left) {
            left = r.left;
        } else {
            out.before = BarRect{r.left, r.top, left, r.bottom};
        }
        if (right >= r.right) {
            right = r.right;
        } else {
            out.rest = BarRect{right, r.top, r.right, r.bottom};
        }
        out.done = {left, r.top, right, r.bottom};
    } else {
        // Vertically the block starts at its edge and grows downward, mirroring the horizontal
        // case from the bottom.
        const int block = (h * s.MarqueePercent() + 50) / 100;
        int top = r.bottom - TruncProduct(h, f);
        int bottom = top + block;
        if (bottom < r.bottom) {
            out.before = BarRect{r.left, bottom, r.right, r.bottom};
        } else {
            bottom = r.bottom;
        }
        if (top > r.top) {
            out.rest = BarRect{r.left, r.top, r.right, top};
        } else {
            top = r.top;
        }
        out.done = {r.left, top, r.right, bottom};
    }
    return out;
}

std::string ProgressText(const CTextProgressState& s, std::string_view windowText) {
    const double span = static_cast<double>(s.Max()) - static_cast<double>(s.Min());
    const double f = span != 0 ? (static_cast<double>(s.GetPos()) - s.Min()) / span : 0.0;
    char buf[96];
    // The percent text rounds half up: position 33 on 0..100 gives "33%". The detailed form gives
    // "[33 / 100] (33.000 %)", showing the maximum rather than the span.
    if (s.ShowPercent() == 1) {
        std::snprintf(buf, sizeof buf, "%d%%",
                      static_cast<int>(std::clamp(f * 100 + 0.5, -1e9, 1e9)));
    } else {
        std::snprintf(buf, sizeof buf, "[%d / %d] (%.3f %%)", s.GetPos(), s.Max(),
                      std::clamp(f * 100, -1e12, 1e12));
    }
    return std::string(windowText) + buf;
}

TextOrigin PlaceProgressText(const CTextProgressState& s, const BarRect& r, int w, int h) {
    TextOrigin o;
    const int align = s.TextAlign();
    if (!s.IsVertical()) {
        // Near and far text keep 2 and 3 pixels from the edges. Centred on r 0..385, a text 45
        // wide starts at x 170.
        o.x = align == 0   ? r.left + 2
              : align == 2 ? r.right - w - 3
                           : r.left + (r.right - w - r.left) / 2;
        o.y = r.top + (r.bottom - h - r.top) / 2;
    } else {
        // For vertical text, y is the lower end, so near sits 3 above the bottom and far puts the
        // upper end 2 below the top.
        o.y = align == 0   ? r.bottom - 3
              : align == 2 ? r.top + w + 2
                           : r.top + (r.bottom - w - r.top) / 2 + w;
        o.x = r.left + (r.right - h - r.left) / 2;
    }
    return o;
}
