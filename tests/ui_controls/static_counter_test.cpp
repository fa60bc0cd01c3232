/*
 * Tests the counter in layers. ComputeCounterMetrics derives t and L from the height, and
 * CStaticCounterState keeps the first metrics it gets. LayoutCounter places one cell per
 * character, and SegmentLines turns a cell's code into line segments. PaintStaticCounter and the
 * CStaticCounter widget are then checked by their pixels, drawn on a magenta canvas so that
 * anything painted outside the client rectangle shows.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "face_cases/counter_probes.h"
#include "pixels.h"
#include "ui/controls/draw_helpers.h"
#include "ui/controls/static_counter.h"

namespace {

TEST(CounterMetrics, FollowTheControlsHeight) {
    struct Case {
        int h;
        bool bar;
        int t, L;
    } const cases[] = {
        {28, false, 1, 9},   {10, false, 1, 3}, {28, true, 1, 7},
        {100, false, 6, 35}, {1, false, 1, 1},
    };
    // Even a height of 1 gives t 1 and L 1, and the band lowers L at a height of 28 from 9 to 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.h << (c.bar ? " with band" : ""));
        const CounterMetrics m = ComputeCounterMetrics(c.h, c.bar, 10);
        EXPECT_EQ(m.t, c.t);
        EXPECT_EQ(m.L, c.L);
    }
}

// EnsureMetrics keeps what its first call computed, so the height of 100, which alone gives L 35,
// still yields 9.
TEST(CounterMetrics, AreKeptFromTheFirstPaint) {
    CStaticCounterState s;
    s.m_bShowBar = false;
    EXPECT_EQ(s.EnsureMetrics(28).L, 9);
    EXPECT_EQ(s.EnsureMetrics(100).L, 9);
}

TEST(CounterLayout, CellsOfTheStopwatchTextAndOfOtherCharacters) {
    const CounterMetrics m{1, 9};
    std::vector<int> xs;
    for (const CounterCell& c : LayoutCounter("00:00:00.000", m))
        xs.push_back(c.x);
    EXPECT_EQ(xs, (std::vector<int>{0, 13, 23, 33, 46, 56, 66, 79, 92, 105, 118, 131}));
    // The two-byte character still gets a single cell. A letter such as "A" gets no segments but
    // is a ghost cell, while the colon is not a ghost.
    const auto cells = LayoutCounter("-A:\xC3\xA9.", m);
    ASSERT_EQ(cells.size(), 5u);  // one cell per character, "é" included
    EXPECT_EQ(cells[0].code, 0x02);
    EXPECT_EQ(cells[1].code, SEG_NONE);
    EXPECT_TRUE(cells[1].ghost);
    EXPECT_FALSE(cells[2].ghost);
    EXPECT_EQ(cells[3].code, SEG_NONE);
    EXPECT_EQ(cells[4].code, SEG_DECIMAL_POINT);
    EXPECT_TRUE(LayoutCounter("", m).empty());
}

TEST(CounterLayout, SegmentsOfADigitTheDecimalPointAndTheColon) {
    const CounterMetrics m{1, 9};
    // The cell's x of 10 moves the lines. GHOST_DIGIT gives all seven segments, and SEG_NONE gives
    // none.
    EXPECT_EQ(SegmentLines(0x60, 10, m),
              (std::vector<SegmentLine>{{20, 2, 20, 11}, {20, 13, 20, 21}}));  // "1": b, c
    EXPECT_EQ(SegmentLines(GHOST_DIGIT, 0, m).size(), 7u);
    EXPECT_EQ(SegmentLines(SEG_DECIMAL_POINT, 0, m), (std::vector<SegmentLine>{{2, 22, 4, 22}}));
    EXPECT_EQ(SegmentLines(SEG_COLON, 0, m),
              (std::vector<SegmentLine>{{4, 9, 6, 9}, {4, 19, 6, 19}}));
    EXPECT_TRUE(SegmentLines(SEG_NONE, 0, m).empty());
}

// The counter painted into client on a magenta canvas of w x h.
QImage PaintCounter(CStaticCounterState& s, int w, int h, const QRect& client) {
    QImage image = Canvas(w, h, Qt::magenta);
    QPainter p(&image);
    PaintStaticCounter(p, s, client);
    return image;
}

// Expected colours: lit segments, the dim ghost, and black.
const char* const LIT = "100,255,100";
const char* const DIM = "33,85,33";
const char* const OFF = "0,0,0";

TEST(CounterPixels, TheStopwatchTextInTheWindowsControl) {
    CStaticCounterState s;
    s.m_bShowBar = false;
    s.m_strDisplay = "00:00:00.000";
    const QImage image = PaintCounter(s, 198, 28, QRect(0, 0, 198, 28));
    // Each probe is compared with the colour that CounterProbeColor gives for its expected kind in
    // this state.
    for (const CounterProbe& probe : STOPWATCH_PROBES) {
        SCOPED_TRACE(testing::Message() << probe.x << "," << probe.y);
        EXPECT_EQ(RgbAt(image, probe.x, probe.y),
                  Rgb(FromColorRef(CounterProbeColor(s, probe.expect))));
    }
}

TEST(CounterPixels, ALetterShowsTheDimEightAndTextPastTheEdgeIsClipped) {
    CStaticCounterState s;
    s.m_bShowBar = false;
    s.m_strDisplay = "A00000000000000000000";
    // The 21 characters need more than 198 pixels, so the client rectangle clips them; the two
    // magenta counts below show that nothing is drawn right of x 197 or below y 27.
    const QImage image = PaintCounter(s, 300, 40, QRect(0, 0, 198, 28));
    EXPECT_EQ(RgbAt(image, 2, 1), DIM);
    EXPECT_EQ(RgbAt(image, 5, 12), DIM);
    EXPECT_EQ(RgbAt(image, 197, 1), LIT);
    EXPECT_EQ(CountPixels(image, QRect(198, 0, 102, 40), [](QColor c) { return c != Qt::magenta; }),
              0);
    EXPECT_EQ(CountPixels(image, QRect(0, 28, 300, 12), [](QColor c) { return c != Qt::magenta; }),
              0);
}

// m_bShowBar keeps its default here, and the recessed band is expected along the bottom, from y 18
// down.
TEST(CounterPixels, TheBandIsRecessedAlongTheBottom) {
    CStaticCounterState s;
    s.m_strDisplay = "8";
    const QImage image = PaintCounter(s, 60, 28, QRect(0, 0, 60, 28));
    EXPECT_EQ(RgbAt(image, 0, 18), "160,160,160");  // shadow top-left
    EXPECT_EQ(RgbAt(image, 30, 18), "160,160,160");
    EXPECT_EQ(RgbAt(image, 30, 27), "255,255,255");  // highlight bottom-right
    EXPECT_EQ(RgbAt(image, 59, 22), "255,255,255");
    EXPECT_EQ(RgbAt(image, 30, 22), "240,240,240");  // face
    EXPECT_EQ(RgbAt(image, 2, 1), LIT);              // t 1, L 7 from a height of 20
    EXPECT_EQ(RgbAt(image, 2, 18), "160,160,160");
}

}  // namespace

namespace {

TEST(CStaticCounter, KeepsTheMetricsOfItsFirstPaintAndLetsTheMouseThrough) {
    CStaticCounter counter;
    counter.SetShowBar(false);
    counter.resize(198, 28);
    // The first grab paints at height 28 and fixes L at 9. After the resize to 100, the segment at
    // y 22 stays lit and y 80 stays black.
    counter.SetDisplay("8");
    QImage image = counter.grab().toImage();
    EXPECT_EQ(RgbAt(image, 2, 22), LIT);  // d at 2L + 4t with L 9
    counter.resize(198, 100);
    image = counter.grab().toImage();
    EXPECT_EQ(RgbAt(image, 2, 22), LIT);
    EXPECT_EQ(RgbAt(image, 2, 80), OFF);
    EXPECT_TRUE(counter.testAttribute(Qt::WA_TransparentForMouseEvents));
}

}  // namespace
