// The text progress bar's state without painting: range, position, step, colours, text mode
// and marquee, answering each progress-bar message as a method with that message's result.
// CTextProgressCtrl (text_progress_ctrl.h) wraps it in a widget; tests drive it directly.
//
// Not thread-safe: the window thread only (workers reach the bar through the window's
// synchronous progress calls). Setters here only store; the widget decides when to repaint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "face/color_ref.h"
#include "face/face_style.h"

inline constexpr uint32_t PBS_VERTICAL = 0x04;
inline constexpr uint32_t PBS_MARQUEE = 0x08;
inline constexpr int TIMER_MARQUEE = 1;

struct PBRANGE {
    int iLow = 0;
    int iHigh = 0;
};

class CTextProgressState {
public:
    // PBM_SETRANGE: low word = minimum, high word = maximum (each 0..65535). Returns the
    // previous range packed the same way, each bound cut to 16 bits.
    uint32_t SetRange(uint32_t packed);
    // PBM_SETRANGE32: stores both bounds as given; result as SetRange.
    uint32_t SetRange32(int minimum, int maximum);
    // PBM_GETRANGE: the minimum when wantLow, else the maximum; fills range when given.
    int GetRange(bool wantLow, PBRANGE* range) const;
    // PBM_SETPOS: stores the position clamped to the range (the upper limit grows by the
    // marquee block in marquee mode). Returns the previous position.
    int SetPos(int pos);
    // PBM_DELTAPOS: SetPos(position + delta). Returns the previous position.
    int DeltaPos(int delta);
    // PBM_SETSTEP: returns the previous step.
    int SetStep(int step);
    // PBM_STEPIT: advances by the step, wrapping past either end. Returns the previous position.
    int StepIt();
    int GetPos() const { return m_nPos; }  // PBM_GETPOS

    // Colour setters return the previous stored value (CLR_SYSTEM_DEFAULT included); the
    // getters return the colour in effect, the system colour for CLR_SYSTEM_DEFAULT.
    COLORREF SetBarColor(COLORREF c) { return Swap(m_crBar, c); }          // PBM_SETBARCOLOR
    COLORREF SetBkColor(COLORREF c) { return Swap(m_crBk, c); }            // PBM_SETBKCOLOR
    COLORREF SetTextColor(COLORREF c) { return Swap(m_crBkText, c); }      // TPM_SETTEXTCOLOR
    COLORREF SetBarTextColor(COLORREF c) { return Swap(m_crBarText, c); }  // TPM_SETBARTEXTCOLOR
    COLORREF GetBarColor() const { return Resolve(m_crBar, m_sys.highlight); }
    COLORREF GetBkColor() const { return Resolve(m_crBk, m_sys.btnFace); }
    COLORREF GetTextColor() const { return Resolve(m_crBkText, m_sys.windowText); }
    COLORREF GetBarTextColor() const { return Resolve(m_crBarText, m_sys.window); }

    // TPM_SETSHOWPERCENT (1 percent text, 0 detailed text), TPM_SETTEXTALIGN (0 near, 1 centre,
    // 2 far), TPM_SETMARQUEEWIDTH (percent of the bar): each returns the previous value.
    int SetShowPercent(int show) { return Swap(m_bShowPercent, show); }
    int SetTextAlign(int align) { return Swap(m_nTextAlign, align); }
    int SetMarqueeWidth(int percent) { return Swap(m_nMarqueePercent, percent); }

    // PBM_SETMARQUEE: selects the detailed text and switches the marquee style on (start != 0)
    // or off. Returns start. The widget starts or stops its timer.
    int SetMarquee(int start);
    // A timer tick: TIMER_MARQUEE moves the block one position, bouncing at the ends (the
    // direction is shared by every bar of the process). False for any other timer id.
    bool OnTimer(int timerId);

    uint32_t Style() const { return m_dwStyle; }
    void SetStyle(uint32_t style) { m_dwStyle = style; }
    bool IsVertical() const { return (m_dwStyle & PBS_VERTICAL) != 0; }
    bool IsMarquee() const { return (m_dwStyle & PBS_MARQUEE) != 0; }

    void SetSysColors(const SysColors& sys) { m_sys = sys; }
    int Min() const { return m_nMin; }
    int Max() const { return m_nMax; }
    int Step() const { return m_nStep; }
    int ShowPercent() const { return m_bShowPercent; }
    int TextAlign() const { return m_nTextAlign; }
    int MarqueePercent() const { return m_nMarqueePercent; }
    // Paint only when the range is not empty.
    bool HasRange() const { return m_nMin < m_nMax; }
    // The marquee block leaves the bar by its own length: the position's upper limit there.
    int MarqueeLimit() const;

private:
    template <typename T>
    static T Swap(T& member, T value) {
        T old = member;
        member = value;
        return old;
    }
    static COLORREF Resolve(COLORREF c, COLORREF sys) { return c == CLR_SYSTEM_DEFAULT ? sys : c; }
    uint32_t PackedRange() const;

    int m_bShowPercent = 1;
    COLORREF m_crBar = CLR_SYSTEM_DEFAULT;
    COLORREF m_crBk = CLR_SYSTEM_DEFAULT;
    COLORREF m_crBkText = CLR_SYSTEM_DEFAULT;
    COLORREF m_crBarText = CLR_SYSTEM_DEFAULT;
    int m_nTextAlign = 1;
    int m_nPos = 0;
    int m_nStep = 10;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nMarqueePercent = 20;
    uint32_t m_dwStyle = 0;
    SysColors m_sys;
};

// Where one paint puts its parts and its text, for a client rectangle r. A part that does not
// exist is nullopt; the done part (or marquee block) always exists.
struct ProgressLayout {
    std::optional<BarRect> before;  // marquee only: remaining colour before the block
    BarRect done;
    std::optional<BarRect> rest;
    double fraction = 0;  // (pos - min) / (max - min)
};

ProgressLayout LayoutProgress(const CTextProgressState& state, const BarRect& r);

// The bar's text: windowText followed by "%d%%" or "[%d / %d] (%.3f %%)".
std::string ProgressText(const CTextProgressState& state, std::string_view windowText);

// Top-left corner of the text cell (w x h as measured) inside r. Vertical text runs upward
// from that corner, its cell spanning x .. x + h and y - w .. y.
struct TextOrigin {
    int x = 0, y = 0;
};
TextOrigin PlaceProgressText(const CTextProgressState& state, const BarRect& r, int w, int h);

// The main window's set-up of its bar, in the order the window sends it: dark blue on white,
// the text grey over the remaining part and white over the done part, range 0..100 at 0.
// Bar is CTextProgressState or CTextProgressCtrl.
template <typename Bar>
void SetUpWindowProgress(Bar& bar) {
    bar.SetBarColor(PROGRESS_BAR_COLOR);
    bar.SetBkColor(PROGRESS_BK_COLOR);
    bar.SetTextColor(PROGRESS_TEXT_COLOR);
    bar.SetBarTextColor(PROGRESS_BAR_TEXT_COLOR);
    bar.SetRange32(0, 100);
    bar.SetPos(0);
}
