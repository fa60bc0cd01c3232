// CTextProgressCtrl: a progress bar that paints its done and remaining parts in two flat
// colours with a centred text split in two colours at the boundary, plus a marquee mode.
//
// Widget owned by its Qt parent. Window thread only: workers go through the window's
// synchronous progress calls. Each message of the bar is one method with that message's
// result (see CTextProgressState). "Repaint now" methods repaint synchronously when the bar
// is visible; the colour, text and alignment setters repaint first and store afterwards, so
// their new value shows from the next repaint on. PaintTextProgress is the whole painting,
// shared with tests and benchmarks.
#pragma once

#include <QFont>
#include <QPainter>
#include <QString>
#include <QWidget>

#include "face/text_progress_state.h"

// Paints one frame of the bar into rect (the bar's client rectangle) with font. Draws
// nothing when the range is empty.
void PaintTextProgress(QPainter& painter, const CTextProgressState& state, const QRect& rect,
                       const QFont& font, const QString& windowText = {});

class CTextProgressCtrl : public QWidget {
public:
    explicit CTextProgressCtrl(QWidget* parent = nullptr);
    ~CTextProgressCtrl() override;

    uint32_t SetRange(uint32_t packed);                // PBM_SETRANGE: previous packed range
    int SetPos(int pos);                               // PBM_SETPOS: previous position
    int DeltaPos(int delta);                           // PBM_DELTAPOS: previous position
    int SetStep(int step);                             // PBM_SETSTEP: previous step
    int StepIt();                                      // PBM_STEPIT: previous position
    uint32_t SetRange32(int minimum, int maximum);     // PBM_SETRANGE32: previous packed range
    int GetRange(bool wantLow, PBRANGE* range) const;  // PBM_GETRANGE: minimum or maximum
    int GetPos() const;                                // PBM_GETPOS
    COLORREF SetBarColor(COLORREF c);                  // PBM_SETBARCOLOR: previous value
    int SetMarquee(int start, int periodMs);           // PBM_SETMARQUEE: start
    COLORREF GetBkColor() const;                       // PBM_GETBKCOLOR
    COLORREF GetBarColor() const;                      // PBM_GETBARCOLOR
    COLORREF SetBkColor(COLORREF c);                   // PBM_SETBKCOLOR: previous value
    COLORREF SetTextColor(COLORREF c);                 // TPM_SETTEXTCOLOR: previous value
    COLORREF GetTextColor() const;                     // TPM_GETTEXTCOLOR
    COLORREF SetBarTextColor(COLORREF c);              // TPM_SETBARTEXTCOLOR: previous value
    COLORREF GetBarTextColor() const;                  // TPM_GETBARTEXTCOLOR
    int SetShowPercent(int show);                      // TPM_SETSHOWPERCENT: previous value
    int SetTextAlign(int align);                       // TPM_SETTEXTALIGN: previous value
    int SetMarqueeWidth(int percent);                  // TPM_SETMARQUEEWIDTH: previous width

    // PBS_VERTICAL / PBS_MARQUEE style bits, as the window template would give them.
    void SetStyle(uint32_t style);
    const CTextProgressState& State() const { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void RepaintNow();
    // After a position change from old: repaints and announces the new value; returns old.
    int Moved(int old);
    void UpdateOpaque();

    CTextProgressState m_state;
    int m_nMarqueeTimer = 0;  // the toolkit's id of TIMER_MARQUEE while it runs
};
