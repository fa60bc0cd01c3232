/*
 * Checks the text progress bar's state, layout, painting and Qt widget against the behaviour the
 * tests spell out. The message cases each start from a fresh CTextProgressState, make one or more
 * calls on it, then compare the last call's answer, the stored position and the text that
 * ProgressText builds. LayoutProgress and PlaceProgressText are checked with plain rectangles.
 * PaintTextProgress is then checked pixel by pixel on a magenta canvas, so any pixel the bar
 * leaves untouched stays magenta. The last tests drive CTextProgressCtrl, first off screen and
 * then in a shown window.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QPainter>
#include <QPalette>
#include <QScreen>

#include "pixels.h"
#include "ui/controls/draw_helpers.h"
#include "ui/controls/text_progress_ctrl.h"

namespace {

// Gives a state set up as the window sets up its bar, at position pos; the pixel tests below
// expect its done part in kBlue and its rest in kWhite with grey text.
CTextProgressState WindowBar(int pos) {
    CTextProgressState s;
    SetUpWindowProgress(s);
    s.SetPos(pos);
    return s;
}

// One step of the message table: a call on the bar and what it answers and leaves behind.
struct MessageCase {
    const char* what;
    // Runs on a default state; any calls before the last one only prepare it, and only the
    // lambda's return value is compared with result.
    std::function<int64_t(CTextProgressState&)> send;
    // 64-bit so that a packed 32-bit range such as 0xFFFE in the low word compares without a sign
    // change.
    int64_t result;
    int pos;
    // Expected output of ProgressText with an empty string argument, which also shows whether the
    // plain or the detailed marquee format is in use.
    const char* text;
};

TEST(TextProgressMessages, AnswerAndStoreAsTheMessageTableSays) {
    const MessageCase cases[] = {
        {"SETPOS past the maximum stores the maximum",
         [](auto& s) {
             s.SetPos(30);
             // SetPos answers the previous position, 30, whether or not the new one is clamped.
             return s.SetPos(150);
         },
         30, 100, "100%"},
        {"SETPOS below the minimum stores the minimum",
         [](auto& s) {
             s.SetPos(30);
             return s.SetPos(-5);
         },
         30, 0, "0%"},
        {"STEPIT wraps past the maximum",
         [](auto& s) {
             s.SetPos(95);
             // 95 plus the default step of 10 gives 105; past the maximum of 100 it wraps to 5
             // rather than stopping at 100.
             return s.StepIt();
         },
         95, 5, "5%"},
        {"STEPIT with a negative step wraps past the minimum",
         [](auto& s) {
             s.SetPos(3);
             s.SetStep(-10);
             // 3 plus a step of -10 gives -7, which wraps from the bottom to 93.
             return s.StepIt();
         },
         3, 93, "93%"},
        {"SETSTEP answers the previous step", [](auto& s) { return s.SetStep(7); }, 10, 0, "0%"},
        {"DELTAPOS adds and clamps",
         [](auto& s) {
             s.SetPos(60);
             return s.DeltaPos(-70);
         },
         60, 0, "0%"},
        {"DELTAPOS does not overflow",
         [](auto& s) {
             s.SetPos(60);
             // 60 plus INT32_MAX would overflow a 32-bit int; the position still ends at the
             // maximum of 100.
             return s.DeltaPos(INT32_MAX);
         },
         60, 100, "100%"},
        {"SETRANGE answers the old range packed and cut to 16 bits",
         [](auto& s) {
             s.SetRange32(-2, 70000);
             // The old range -2..70000 comes back cut to 16 bits: -2 becomes 0xFFFE in the low
             // word and 70000 keeps only its low 16 bits in the high word.
             return s.SetRange(0 | (100u << 16));
         },
         0xFFFEu | (uint32_t(70000 & 0xFFFF) << 16), 0, "0%"},
        {"SETRANGE32 answers the old range packed", [](auto& s) { return s.SetRange32(0, 3); },
         0 | (100u << 16), 0, "0%"},
        {"a range of 0-3 at 2 reads 67%",
         [](auto& s) {
             s.SetRange32(0, 3);
             // 2 of a 0..3 range is 66.7 percent, which the text shows as 67%.
             return s.SetPos(2);
         },
         0, 2, "67%"},
        {"GETRANGE answers the maximum for 0 and the minimum otherwise",
         [](auto& s) {
             s.SetRange32(5, 9);
             // GetRange(false) answers the maximum 9 and GetRange(true) the minimum 5, so 9 * 10 +
             // 5 gives 95. Position 0 stays below the new minimum and the text goes negative.
             return s.GetRange(false, nullptr) * 10 + s.GetRange(true, nullptr);
         },
         95, 0, "-124%"},
        {"a shrunk range keeps the position",
         [](auto& s) {
             s.SetPos(80);
             // The position 80 is not clamped into the new 0..50 range, so the text reads 160%.
             return s.SetRange32(0, 50);
         },
         0 | (100u << 16), 80, "160%"},
        {"SETMARQUEE answers its start flag and selects the detailed text",
         [](auto& s) {
             s.SetPos(40);
             // SetMarquee answers the flag it was given (5 here), not the previous mode.
             return s.SetMarquee(5);
         },
         5, 40, "[40 / 100] (40.000 %)"},
        {"in marquee mode the position may pass the maximum by the block",
         [](auto& s) {
             s.SetMarquee(1);
             // The maximum 100 plus the default marquee width of 20 allows 120, so 130 stops at
             // 120.
             return s.SetPos(130);
         },
         0, 120, "[120 / 100] (120.000 %)"},
        {"stopping the marquee clamps to the maximum again",
         [](auto& s) {
             s.SetMarquee(1);
             s.SetMarquee(0);
             return s.SetPos(130);
         },
         0, 100, "[100 / 100] (100.000 %)"},
        {"SETSHOWPERCENT answers the previous mode",
         [](auto& s) {
             s.SetMarquee(0);
             // The bar was never in marquee mode, so SetMarquee(0) leaves the plain percent text.
             return s.SetShowPercent(1);
         },
         0, 0, "0%"},
        {"SETTEXTALIGN answers the previous alignment", [](auto& s) { return s.SetTextAlign(2); },
         1, 0, "0%"},
        {"SETMARQUEEWIDTH answers the previous width",
         [](auto& s) { return s.SetMarqueeWidth(50); }, 20, 0, "0%"},
        {"a timer other than the marquee's is ignored",
         [](auto& s) {
             s.SetPos(10);
             // Only TIMER_MARQUEE moves the position; this timer id answers 0 and leaves the
             // position at 10.
             return s.OnTimer(2);
         },
         0, 10, "10%"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh state for each case keeps one case's range, step or marquee mode out of the
        // next.
        CTextProgressState s;
        EXPECT_EQ(c.send(s), c.result);
        EXPECT_EQ(s.GetPos(), c.pos);
        EXPECT_EQ(ProgressText(s, ""), c.text);
    }
}

// Until a colour is set, each getter answers the system colour given through SetSysColors. The
// first setter call answers CLR_SYSTEM_DEFAULT, and later calls answer the value stored before.
TEST(TextProgressMessages, ColourSettersAnswerTheStoredValueAndGettersTheColourInEffect) {
    CTextProgressState s;
    SysColors sys;
    sys.highlight = RGB(1, 2, 3);
    sys.btnFace = RGB(4, 5, 6);
    sys.windowText = RGB(7, 8, 9);
    sys.window = RGB(10, 11, 12);
    s.SetSysColors(sys);
    EXPECT_EQ(s.GetBarColor(), sys.highlight);
    EXPECT_EQ(s.GetBkColor(), sys.btnFace);
    EXPECT_EQ(s.GetTextColor(), sys.windowText);
    EXPECT_EQ(s.GetBarTextColor(), sys.window);
    EXPECT_EQ(s.SetBarColor(0x7F4E1F), CLR_SYSTEM_DEFAULT);
    EXPECT_EQ(s.SetBarColor(0x123456), 0x7F4E1Fu);
    EXPECT_EQ(s.GetBarColor(), 0x123456u);
    EXPECT_EQ(s.SetBkColor(0xFFFFFF), CLR_SYSTEM_DEFAULT);
    EXPECT_EQ(s.SetTextColor(0x535353), CLR_SYSTEM_DEFAULT);
    EXPECT_EQ(s.SetBarTextColor(0xFFFFFF), CLR_SYSTEM_DEFAULT);
    EXPECT_EQ(s.GetTextColor(), 0x535353u);
    PBRANGE range;
    s.SetRange32(-4, 8);
    // Given a PBRANGE pointer, GetRange also fills in both ends besides answering the minimum.
    EXPECT_EQ(s.GetRange(true, &range), -4);
    EXPECT_EQ(range.iLow, -4);
    EXPECT_EQ(range.iHigh, 8);
}

TEST(TextProgressMarquee, TheBlockWalksOutByItsLengthAndBack) {
    CTextProgressState s;
    s.SetMarquee(1);
    // Marquee mode lets the position run up to 120, the maximum plus the block width of 20.
    s.SetPos(0);
    // At the minimum the shared direction always turns (or stays) forward.
    ASSERT_TRUE(s.OnTimer(TIMER_MARQUEE));
    EXPECT_EQ(s.GetPos(), 1);
    int ticks = 1;
    // The 500-tick guard ends the loop if the position never reaches 120.
    while (s.GetPos() < 120 && ticks < 500) {
        s.OnTimer(TIMER_MARQUEE);
        ++ticks;
    }
    // One unit per tick from 1 takes 119 more ticks, for 120 counted in all.
    EXPECT_EQ(ticks, 120);
    s.OnTimer(TIMER_MARQUEE);
    EXPECT_EQ(s.GetPos(), 119);  // turned at the limit
    s.SetPos(0);
    // After the turn at 120 the direction was backward; at position 0 it turns forward again.
    s.OnTimer(TIMER_MARQUEE);
    EXPECT_EQ(s.GetPos(), 1);  // turned at the minimum
}

struct LayoutCase {
    const char* what;
    uint32_t style;
    int pos;
    // Present only in marquee cases where the moving block has fully left the start of the bar.
    std::optional<BarRect> before;
    BarRect done;
    std::optional<BarRect> rest;
};

TEST(TextProgressLayout, SplitsTheBarIntoItsParts) {
    const BarRect r{0, 0, 200, 10};
    const BarRect tall{0, 0, 10, 200};
    const LayoutCase cases[] = {
        {"horizontal at 0", 0, 0, {}, {0, 0, 0, 10}, BarRect{0, 0, 200, 10}},
        {"horizontal at 33 truncates", 0, 33, {}, {0, 0, 66, 10}, BarRect{66, 0, 200, 10}},
        {"marquee block entering", PBS_MARQUEE, 10, {}, {0, 0, 20, 10}, BarRect{20, 0, 200, 10}},
        {"marquee block inside",
         PBS_MARQUEE,
         50,
         BarRect{0, 0, 60, 10},
         {60, 0, 100, 10},
         BarRect{100, 0, 200, 10}},
        {"marquee block leaving", PBS_MARQUEE, 110, BarRect{0, 0, 180, 10}, {180, 0, 200, 10}, {}},
        {"vertical at 25", PBS_VERTICAL, 25, {}, {0, 150, 10, 200}, BarRect{0, 0, 10, 150}},
        {"vertical marquee inside",
         PBS_VERTICAL | PBS_MARQUEE,
         50,
         BarRect{0, 140, 10, 200},
         {0, 100, 10, 140},
         BarRect{0, 0, 10, 100}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        CTextProgressState s;
        s.SetStyle(c.style);
        s.SetPos(c.pos);
        // A vertical style needs the tall rectangle, since its length runs along y.
        const ProgressLayout l = LayoutProgress(s, (c.style & PBS_VERTICAL) ? tall : r);
        EXPECT_EQ(l.before, c.before);
        EXPECT_EQ(l.done, c.done);
        EXPECT_EQ(l.rest, c.rest);
    }
}

// The text is 30 wide and 6 high. Horizontally, align 0 gives x 2, align 1 gives (200 - 30) / 2 =
// 85, and align 2 ends the text at 197. Vertically the 30-pixel length runs upward from y: 197
// near the bottom, 100 + 15 = 115 centred, and 2 + 30 = 32 at the top.
TEST(TextProgressLayout, PlacesTheTextByAlignment) {
    struct Case {
        uint32_t style;
        int align, x, y;
    } const cases[] = {
        {0, 0, 2, 2},
        {0, 1, 85, 2},
        {0, 2, 167, 2},
        {PBS_VERTICAL, 0, 2, 197},
        {PBS_VERTICAL, 1, 2, 115},
        {PBS_VERTICAL, 2, 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << c.style << " align " << c.align);
        CTextProgressState s;
        s.SetStyle(c.style);
        s.SetTextAlign(c.align);
        const bool v = c.style & PBS_VERTICAL;
        const TextOrigin o =
            PlaceProgressText(s, v ? BarRect{0, 0, 10, 200} : BarRect{0, 0, 200, 10}, 30, 6);
        EXPECT_EQ(o.x, c.x);
        EXPECT_EQ(o.y, c.y);
    }
}

// Expected colours of the window's bar: the done fill, the rest fill (also the text over the done
// part), and the text over the rest.
const QColor kBlue(31, 78, 127);
const QColor kWhite(255, 255, 255);
const QColor kGrey(83, 83, 83);

QImage PaintBar(const CTextProgressState& s) {
    // The magenta fill shows any pixel that painting leaves untouched.
    QImage image = Canvas(385, 11, Qt::magenta);
    QPainter p(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    // A fixed pixel size keeps the amount of text per part the same whatever the screen's DPI.
    font.setPixelSize(10);
    PaintTextProgress(p, s, image.rect(), font);
    return image;
}

// Pixels of the done part are blue or the white text over it; pixels of the rest are white
// or the grey text over it; each part holds some text where the text lies over it.
struct BarPixelCase {
    int pos;
    int edge;  // first x of the remaining part
    bool textOverDone, textOverRest;
};

TEST(TextProgressPixels, TwoFlatPartsWithTheTextSplitInTwoColours) {
    const BarPixelCase cases[] = {
        {0, 0, false, true}, {50, 192, true, true}, {100, 385, true, false}};
    for (const BarPixelCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.pos);
        const QImage image = PaintBar(WindowBar(c.pos));
        const QRect done(0, 0, c.edge, 11);
        const QRect rest(c.edge, 0, 385 - c.edge, 11);
        // Each pixel of the done part must be blue, white or a blend of the two, which allows for
        // antialiased text.
        EXPECT_EQ(CountPixels(image, done, [](QColor q) { return !IsBlendOf(q, kBlue, kWhite); }),
                  0);
        EXPECT_EQ(CountPixels(image, rest, [](QColor q) { return !IsBlendOf(q, kWhite, kGrey); }),
                  0);
        // More than 5 off-fill pixels counts as text lying over that part.
        EXPECT_EQ(CountPixels(image, done, [](QColor q) { return q != kBlue; }) > 5,
                  c.textOverDone);
        EXPECT_EQ(CountPixels(image, rest, [](QColor q) { return q != kWhite; }) > 5,
                  c.textOverRest);
        // The four edge probes only make sense when both parts exist.
        if (c.edge > 0 && c.edge < 385) {
            EXPECT_EQ(RgbAt(image, 0, 5), Rgb(kBlue));
            EXPECT_EQ(RgbAt(image, c.edge - 1, 0), Rgb(kBlue));
            EXPECT_EQ(RgbAt(image, c.edge, 0), Rgb(kWhite));
            EXPECT_EQ(RgbAt(image, 384, 5), Rgb(kWhite));
        }
    }
}

// The logical 385 x 11 bar covers 770 x 22 device pixels. The edge lands at device column 384,
// twice the logical 192, with no blended column between blue and white.
TEST(TextProgressPixels, AtTwiceThePixelRatioTheBoundaryStaysSharp) {
    QImage image = Canvas(770, 22, Qt::magenta);
    image.setDevicePixelRatio(2.0);
    {
        QPainter p(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(10);
        PaintTextProgress(p, WindowBar(50), QRect(0, 0, 385, 11), font);
    }
    EXPECT_EQ(RgbAt(image, 383, 1), Rgb(kBlue));
    EXPECT_EQ(RgbAt(image, 384, 1), Rgb(kWhite));
    // The bottom-right device pixel is white, so the bar covers the whole scaled image.
    EXPECT_EQ(RgbAt(image, 769, 21), Rgb(kWhite));
}

TEST(TextProgressPixels, AnEmptyRangeDrawsNothing) {
    // With minimum equal to maximum there is no span to divide, and the bar paints nothing at all.
    CTextProgressState s = WindowBar(50);
    s.SetRange32(50, 50);
    const QImage image = PaintBar(s);
    EXPECT_EQ(CountPixels(image, image.rect(), [](QColor q) { return q != QColor(Qt::magenta); }),
              0);
}

TEST(TextProgressCtrl, AWidgetPaintsItsPositionAndSwitchesMarqueeOnItsTimer) {
    CTextProgressCtrl bar;
    bar.resize(385, 11);
    SetUpWindowProgress(bar);
    EXPECT_EQ(bar.SetPos(50), 0);
    // grab() renders the widget off screen, so nothing needs to be shown.
    const QImage image = bar.grab().toImage();
    EXPECT_EQ(RgbAt(image, 0, 5), Rgb(kBlue));
    EXPECT_EQ(RgbAt(image, 384, 5), Rgb(kWhite));
    // Like the state's SetMarquee, the widget answers the start flag it was given.
    EXPECT_EQ(bar.SetMarquee(1, 30), 1);
    EXPECT_TRUE(bar.State().IsMarquee());
    EXPECT_EQ(bar.SetMarquee(0, 0), 0);
    EXPECT_FALSE(bar.State().IsMarquee());
}

TEST(TextProgressCtrl, OnScreenANewColourWaitsForTheNextRepaintAndAnEmptyRangeShowsTheWindow) {
    QWidget window;
    window.resize(400, 20);
    window.setAutoFillBackground(true);
    // The magenta window background is what an unpainted bar shows through.
    window.setPalette(QPalette(Qt::magenta));
    // The window owns the bar as its Qt child and deletes it.
    auto* bar = new CTextProgressCtrl(&window);
    bar->setGeometry(5, 5, 385, 11);
    bar->SetBarColor(RGB(31, 78, 127));
    window.show();
    // Lets the window be shown and painted before the first grab.
    QCoreApplication::processEvents();
    bar->SetRange32(0, 100);
    bar->SetPos(50);
    // Grabs the real screen contents of the window, converted to RGB32 so RgbAt compares plain
    // colours.
    const auto onScreen = [&] {
        return window.screen()
            ->grabWindow(window.winId())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    // Window pixel (6, 6) is bar pixel (1, 1), inside the done part at 50.
    EXPECT_EQ(RgbAt(onScreen(), 6, 6), Rgb(kBlue));
    // A colour set on a visible bar shows from the next repaint on.
    EXPECT_EQ(bar->SetBarColor(RGB(255, 0, 0)), RGB(31, 78, 127));
    EXPECT_EQ(RgbAt(onScreen(), 6, 6), Rgb(kBlue));
    // Changing the position repaints the bar, and the repaint uses the red set above.
    bar->SetPos(60);
    EXPECT_EQ(RgbAt(onScreen(), 6, 6), "255,0,0");

    bar->SetRange32(50, 50);
    // repaint() paints at once, so the grab below sees the empty-range result.
    bar->repaint();
    const QImage image = onScreen();
    EXPECT_EQ(CountPixels(image, QRect(5, 5, 385, 11), [](QColor q) { return q != Qt::magenta; }),
              0);
}

}  // namespace
