/*
 * Paints a seven-segment readout: the background, then a dim ghost digit for each laid-out cell
 * with the lit segments over it, and optionally a sunken band along the bottom. The widget paints
 * through an off-screen CMemCDC that is copied to the screen in one block. SetDisplay repaints
 * synchronously while the widget is visible.
 */
#include "ui/controls/static_counter.h"

#include <QPaintEvent>

#include "ui/controls/draw_helpers.h"

namespace {

void DrawCode(QPainter& p, int code, int x0, const CounterMetrics& m, const QColor& colour) {
    const int t = m.t;
    for (const SegmentLine& s : SegmentLines(code, x0, m)) {
        // A flat-ended line of width t centred on the segment, its end point excluded.
        if (s.y1 == s.y2) {
            // The segment is t thick and starts t/2 above y1, and its length |x2 - x1| leaves the
            // end point out. With t = 3 and y1 = 10 it fills rows 9 to 11.
            p.fillRect(QRect(std::min(s.x1, s.x2), s.y1 - t / 2, std::abs(s.x2 - s.x1), t), colour);
        } else {
            p.fillRect(QRect(s.x1 - t / 2, std::min(s.y1, s.y2), t, std::abs(s.y2 - s.y1)), colour);
        }
    }
}

}  // namespace

void PaintStaticCounter(QPainter& painter, CStaticCounterState& state, const QRect& client) {
    painter.fillRect(client, FromColorRef(state.m_crBackground));
    // The metrics come from the client height on the first paint and are reused after that.
    const CounterMetrics& m = state.EnsureMetrics(client.height());
    const QColor dim = FromColorRef(state.DimColor());
    const QColor lit = FromColorRef(state.m_crDigit);
    painter.save();
    painter.setClipRect(client, Qt::IntersectClip);
    // Segment and cell coordinates are relative to the control's top-left.
    painter.translate(client.topLeft());
    for (const CounterCell& cell : LayoutCounter(state.m_strDisplay, m)) {
        if (cell.ghost)
            DrawCode(painter, GHOST_DIGIT, cell.x, m, dim);
        if (cell.code != SEG_NONE)
            DrawCode(painter, cell.code, cell.x, m, lit);
    }
    painter.restore();
    if (state.m_bShowBar) {
        // bottom() is one short of the client's end, hence the + 1. The band is the last
        // m_nBarHeight rows.
        const int top = client.bottom() + 1 - state.m_nBarHeight;
        const QRect band(client.left(), top, client.width(), state.m_nBarHeight);
        painter.fillRect(band, FromColorRef(state.m_sys.btnFace));
        const QColor shadow = FromColorRef(state.m_sys.btnShadow);
        const QColor light = FromColorRef(state.m_sys.btnHighlight);
        // Shadow goes on the top and left edges and light on the bottom and right, so the band
        // looks recessed.
        painter.fillRect(QRect(band.left(), band.top(), band.width(), 1), shadow);
        painter.fillRect(QRect(band.left(), band.top(), 1, band.height()), shadow);
        painter.fillRect(QRect(band.left(), band.bottom(), band.width(), 1), light);
        painter.fillRect(QRect(band.right(), band.top(), 1, band.height()), light);
    }
}

CStaticCounter::CStaticCounter(QWidget* parent) : QWidget(parent) {
    // Each paint fills the whole client, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_state.m_sys = SysColorsFromPalette(palette());
}

CStaticCounter::~CStaticCounter() = default;

void CStaticCounter::SetDisplay(const std::string& text) {
    m_state.m_strDisplay = text;
    // repaint draws before SetDisplay returns, so the new text is on screen at once.
    if (isVisible())
        repaint();
}

void CStaticCounter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    CMemCDC surface(painter, rect());
    PaintStaticCounter(surface.Painter(), m_state, rect());
}
