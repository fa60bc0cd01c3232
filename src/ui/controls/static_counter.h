// CStaticCounter: a short text (the stopwatch's HH:MM:SS.mmm) as seven-segment digits, lit
// segments in green on black with a dim 8 behind every digit cell.
//
// Widget owned by its Qt parent; window thread only. It takes no input: the mouse passes
// through to the window beneath. The segment metrics are fixed at the first paint.
// PaintStaticCounter is the whole painting, shared with tests and benchmarks.
#pragma once

#include <QPainter>
#include <QWidget>

#include "face/static_counter_state.h"

// Paints one frame of the counter into client (origin at the control's top-left); computes
// the metrics from client's height when state has none yet.
void PaintStaticCounter(QPainter& painter, CStaticCounterState& state, const QRect& client);

class CStaticCounter : public QWidget {
public:
    explicit CStaticCounter(QWidget* parent = nullptr);
    ~CStaticCounter() override;

    // The text shown from the next paint on; repaints at once when visible.
    void SetDisplay(const std::string& text);
    // The recessed band along the bottom edge (on by default); set before the first paint.
    void SetShowBar(bool show) { m_state.m_bShowBar = show; }

    const CStaticCounterState& State() const { return m_state; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CStaticCounterState m_state;
};
