/*
 * Draws a progress bar with text and passes the progress-control calls on to CTextProgressState,
 * repainting after changes. PaintTextProgress fills the parts that LayoutProgress returns, then
 * draws the text once per part, clipped to that part and in its text colour, so text over the
 * bar's edge changes colour exactly at the edge. Position changes also send an accessibility value
 * event. A marquee runs on a widget timer whose ticks go to the state. With no range the control
 * paints nothing and is not opaque.
 */
#include "ui/controls/text_progress_ctrl.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QTimerEvent>

#include "ui/controls/draw_helpers.h"

namespace {

QRect ToQRect(const BarRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Absent or empty parts are skipped, and each remaining part is clipped to the bar.
void FillPart(QPainter& p, const std::optional<BarRect>& part, const BarRect& r, COLORREF c) {
    if (!part || part->IsEmpty())
        return;
    p.fillRect(ToQRect(*part).intersected(ToQRect(r)), FromColorRef(c));
}

}  // namespace

void PaintTextProgress(QPainter& painter, const CTextProgressState& state, const QRect& rect,
                       const QFont& font, const QString& windowText) {
    if (!state.HasRange())
        return;
    // BarRect's right and bottom are exclusive: a 100x20 bar at (5,5) becomes {5, 5, 105, 25}.
    const BarRect r{rect.left(), rect.top(), rect.left() + rect.width(),
                    rect.top() + rect.height()};
    const ProgressLayout layout = LayoutProgress(state, r);
    const COLORREF bar = state.GetBarColor();
    const COLORREF bk = state.GetBkColor();
    const COLORREF barText = state.GetBarTextColor();
    const COLORREF bkText = state.GetTextColor();

    FillPart(painter, layout.before, r, bk);
    FillPart(painter, layout.done, r, bar);
    FillPart(painter, layout.rest, r, bk);

    // With no text to show, the paint ends after the fills.
    const QString text = QString::fromStdString(ProgressText(state, windowText.toStdString()));
    if (text.isEmpty())
        return;
    const QFontMetrics metrics(font);
    const int w = metrics.horizontalAdvance(text);
    const int h = metrics.height();
    // Placement uses the text's advance width and line height, before any rotation.
    const TextOrigin at = PlaceProgressText(state, r, w, h);

    painter.save();
    painter.setFont(font);
    const auto drawIn = [&](const std::optional<BarRect>& part, COLORREF colour) {
        if (!part || part->IsEmpty())
            return;
        painter.save();
        // Each pass draws the whole text, but only the piece inside this part survives the clip.
        painter.setClipRect(ToQRect(*part).intersected(rect), Qt::IntersectClip);
        painter.setPen(FromColorRef(colour));
        painter.translate(at.x, at.y);
        if (state.IsVertical())
            painter.rotate(-90);  // reads bottom to top
        // The baseline sits at the ascent, so the origin is the text's top-left.
        painter.drawText(QPoint(0, metrics.ascent()), text);
        painter.restore();
    };
    drawIn(layout.before, bkText);
    drawIn(layout.done, barText);
    drawIn(layout.rest, bkText);
    painter.restore();
}

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {
    UpdateOpaque();
    m_state.SetSysColors(SysColorsFromPalette(palette()));
}

CTextProgressCtrl::~CTextProgressCtrl() = default;

void CTextProgressCtrl::RepaintNow() {
    if (isVisible())
        repaint();
}

int CTextProgressCtrl::Moved(int old) {
    RepaintNow();
    // Screen readers hear the bar's value change (nothing is sent while none listens).
    if (m_state.GetPos() != old) {
        // The event carries the new position; no event is sent when the position did not change.
        QAccessibleValueChangeEvent event(this, m_state.GetPos());
        QAccessible::updateAccessibility(&event);
    }
    // Returns whatever the state call returned, unchanged.
    return old;
}

// A paint with a range covers the whole bar, so nothing is erased before it; with an empty
// range it draws nothing and the parent's pixels show instead of stale ones.
void CTextProgressCtrl::UpdateOpaque() {
    setAttribute(Qt::WA_OpaquePaintEvent, m_state.HasRange());
}

uint32_t CTextProgressCtrl::SetRange(uint32_t packed) {
    const uint32_t old = m_state.SetRange(packed);
    // Opacity follows whether a range exists, so every range setter updates it.
    UpdateOpaque();
    return old;
}

int CTextProgressCtrl::SetPos(int pos) {
    return Moved(m_state.SetPos(pos));
}

int CTextProgressCtrl::DeltaPos(int delta) {
    return Moved(m_state.DeltaPos(delta));
}

int CTextProgressCtrl::SetStep(int step) {
    return m_state.SetStep(step);
}

int CTextProgressCtrl::StepIt() {
    return Moved(m_state.StepIt());
}

uint32_t CTextProgressCtrl::SetRange32(int minimum, int maximum) {
    const uint32_t old = m_state.SetRange32(minimum, maximum);
    UpdateOpaque();
    return old;
}

int CTextProgressCtrl::GetRange(bool wantLow, PBRANGE* range) const {
    return m_state.GetRange(wantLow, range);
}

int CTextProgressCtrl::GetPos() const {
    return m_state.GetPos();
}

COLORREF CTextProgressCtrl::SetBarColor(COLORREF c) {
    RepaintNow();
    return m_state.SetBarColor(c);
}

int CTextProgressCtrl::SetMarquee(int start, int periodMs) {
    RepaintNow();
    m_state.SetMarquee(start);
    // Any running timer is stopped first, so a second call replaces the timer instead of adding
    // another.
    if (m_nMarqueeTimer != 0) {
        killTimer(m_nMarqueeTimer);
        m_nMarqueeTimer = 0;
    }
    if (start != 0)
        m_nMarqueeTimer = startTimer(std::max(periodMs, 0));
    return start;
}

COLORREF CTextProgressCtrl::GetBkColor() const {
    return m_state.GetBkColor();
}
COLORREF CTextProgressCtrl::GetBarColor() const {
    return m_state.GetBarColor();
}

COLORREF CTextProgressCtrl::SetBkColor(COLORREF c) {
    RepaintNow();
    return m_state.SetBkColor(c);
}

COLORREF CTextProgressCtrl::SetTextColor(COLORREF c) {
    RepaintNow();
    return m_state.SetTextColor(c);
}

COLORREF CTextProgressCtrl::GetTextColor() const {
    return m_state.GetTextColor();
}

COLORREF CTextProgressCtrl::SetBarTextColor(COLORREF c) {
    RepaintNow();
    return m_state.SetBarTextColor(c);
}

COLORREF CTextProgressCtrl::GetBarTextColor() const {
    return m_state.GetBarTextColor();
}

int CTextProgressCtrl::SetShowPercent(int show) {
    RepaintNow();
    return m_state.SetShowPercent(show);
}

int CTextProgressCtrl::SetTextAlign(int align) {
    RepaintNow();
    return m_state.SetTextAlign(align);
}

int CTextProgressCtrl::SetMarqueeWidth(int percent) {
    RepaintNow();
    return m_state.SetMarqueeWidth(percent);
}

void CTextProgressCtrl::SetStyle(uint32_t style) {
    m_state.SetStyle(style);
    // Unlike the colour setters, the style change is only scheduled for the next paint.
    update();
}

void CTextProgressCtrl::paintEvent(QPaintEvent* event) {
    // Without a range nothing is drawn, and the non-opaque widget lets the parent show through.
    if (!m_state.HasRange())
        return;
    QPainter painter(this);
    // Only the region being repainted is buffered, and it reaches the screen in one copy.
    CMemCDC surface(painter, event->rect());
    // The layout uses the whole widget rectangle even when only part of it is repainted.
    PaintTextProgress(surface.Painter(), m_state, rect(), font(), windowTitle());
}

void CTextProgressCtrl::timerEvent(QTimerEvent* event) {
    // Only the marquee timer is handled here, and only when OnTimer returns true. Other timers go
    // to QWidget.
    if (event->timerId() == m_nMarqueeTimer && m_state.OnTimer(TIMER_MARQUEE)) {
        RepaintNow();
        return;
    }
    QWidget::timerEvent(event);
}

void CTextProgressCtrl::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) {
        // The system colours are read again whenever the palette changes.
        m_state.SetSysColors(SysColorsFromPalette(palette()));
    }
    QWidget::changeEvent(event);
}
