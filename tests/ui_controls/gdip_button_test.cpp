/*
 * Tests the button's hover and press logic, the pixels of its painted looks, and how the widget
 * handles Qt events. CGdipButtonState is driven directly through its mouse calls and asked for a
 * look with ChooseLook. The pixel tests render the update picture's looks with RenderButtonLooks,
 * draw one with PaintGdipButton onto a black canvas and probe the colours. The last test sends
 * mouse, enter and leave events to a CGdipButton and grabs its face; painting relies on the
 * offscreen QApplication the test binary creates.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "pixels.h"
#include "ui/controls/draw_helpers.h"
#include "ui/controls/gdip_button.h"

namespace {

// The steps run in order on one state. A move alone leaves the look Normal, hover makes it Hot and
// a later move keeps it Hot, leave returns it to Normal, and selected gives Pressed whatever the
// hover state.
TEST(GdipButtonState, TheLookFollowsHoverLeaveAndPress) {
    struct Step {
        const char* event;
        bool selected;
        ButtonLook look;
    } const steps[] = {
        {"", false, ButtonLook::Normal},      {"move", false, ButtonLook::Normal},
        {"hover", false, ButtonLook::Hot},    {"move", true, ButtonLook::Pressed},
        {"move", false, ButtonLook::Hot},     {"leave", false, ButtonLook::Normal},
        {"leave", true, ButtonLook::Pressed},
    };
    CGdipButtonState s;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.event);
        // Copied into std::string so that == compares the text rather than the pointers.
        const std::string e = step.event;
        if (e == "move")
            s.OnMouseMove();
        if (e == "hover")
            s.OnMouseHover();
        if (e == "leave")
            s.OnMouseLeave();
        EXPECT_EQ(s.ChooseLook(step.selected), step.look);
    }
}

// OnMouseMove returns true when tracking must be requested. A second move while a request is
// pending returns false, and a leave clears the pending request.
TEST(GdipButtonState, AsksForTrackingOnlyWhileNoneIsPending) {
    CGdipButtonState s;
    EXPECT_TRUE(s.OnMouseMove());
    EXPECT_FALSE(s.OnMouseMove());
    s.OnMouseLeave();
    EXPECT_TRUE(s.OnMouseMove(false));  // refused: the next move asks again
    EXPECT_TRUE(s.OnMouseMove());
    // NeedsPrepare is false for 0, and true for a nonzero value until MarkPrepared is called.
    EXPECT_FALSE(s.NeedsPrepare(0));
    EXPECT_TRUE(s.NeedsPrepare(131));
    s.MarkPrepared();
    EXPECT_FALSE(s.NeedsPrepare(131));
}

// The update button as the window sets it up, painted over a black parent.
QImage PaintUpdateButton(ButtonLook look, bool withText, qreal dpr = 1.0) {
    const GdipButtonLooks looks =
        RenderButtonLooks(LoadPicture(IDR_PNG_UPDATE, dpr), QSize(88, 35), dpr);
    GdipButtonFace face;
    face.text = withText ? QStringLiteral("UPDATE") : QString();
    face.textColor = RGB(255, 255, 255);
    face.format = DT_BUTTON_FACE;
    face.font = MakeButtonFaceFont();
    // The canvas is sized in device pixels, while the device pixel ratio lets the painter keep
    // working in the 88 by 35 logical rectangle.
    QImage image = Canvas(88 * dpr, 35 * dpr);
    image.setDevicePixelRatio(dpr);
    QPainter p(&image);
    PaintGdipButton(p, &looks, look, QRect(0, 0, 88, 35), face);
    return image;
}

TEST(GdipButtonPixels, NormalHoverAndPressedLooks) {
    const QImage normal = PaintUpdateButton(ButtonLook::Normal, false);
    const QImage hot = PaintUpdateButton(ButtonLook::Hot, false);
    const QImage pressed = PaintUpdateButton(ButtonLook::Pressed, false);
    // With channels scaled to 0..1, 94/255 is 0.369; 1.05 times that plus 0.05 is 0.437, which is
    // 111 of 255.
    EXPECT_EQ(RgbAt(normal, 10, 17), "94,94,94");
    EXPECT_EQ(RgbAt(hot, 10, 17), "111,111,111");  // 1.05 c + 0.05
    EXPECT_EQ(RgbAt(normal, 0, 0), "0,0,0");       // transparent corner over the parent
    EXPECT_EQ(RgbAt(hot, 0, 0), "0,0,0");
    EXPECT_EQ(RgbAt(normal, 0, 17), "94,94,94");
    EXPECT_EQ(RgbAt(pressed, 0, 17), "0,0,0");  // the picture moved right
    EXPECT_EQ(RgbAt(pressed, 44, 0), "0,0,0");  // and down
    // Every pixel of the 87 by 34 overlap of normal must equal the pressed pixel one right and one
    // down, so the pressed look is the normal one shifted by (1, 1) and otherwise unchanged.
    int moved = 0;
    for (int y = 0; y < 34; ++y) {
        for (int x = 0; x < 87; ++x)
            moved += normal.pixel(x, y) == pressed.pixel(x + 1, y + 1);
    }
    EXPECT_EQ(moved, 87 * 34);
}

// The text's pixels are those that differ from the same look painted without text.
QImage TextMask(ButtonLook look) {
    // Both images use the same look, so any pixel that differs comes from the text alone; the mask
    // marks those pixels white on black.
    const QImage with = PaintUpdateButton(look, true);
    const QImage without = PaintUpdateButton(look, false);
    QImage mask = Canvas(88, 35);
    for (int y = 0; y < 35; ++y) {
        for (int x = 0; x < 88; ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                mask.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    return mask;
}

TEST(GdipButtonPixels, TheTextDoesNotMoveWhenPressedAndIsCentredInWhite) {
    const QImage normal = TextMask(ButtonLook::Normal);
    const QImage pressed = TextMask(ButtonLook::Pressed);
    const int textPixels =
        CountPixels(normal, normal.rect(), [](QColor c) { return c != Qt::black; });
    EXPECT_GT(textPixels, 40);
    // Identical masks mean the text stays in place even though the picture shifts in the pressed
    // look.
    EXPECT_EQ(normal, pressed);
    // Centred: as much text left of the middle as right of it, give or take a glyph column.
    const int left =
        CountPixels(normal, QRect(0, 0, 44, 35), [](QColor c) { return c != Qt::black; });
    // With 200 text pixels the tolerance is 40, so the left half may hold 80 to 120 of them.
    EXPECT_NEAR(left, textPixels - left, textPixels / 5);
    const QImage face = PaintUpdateButton(ButtonLook::Normal, true);
    EXPECT_GT(CountPixels(face, face.rect(), [](QColor c) { return c == Qt::white; }), 5);
}

TEST(GdipButtonPixels, TheFaceAtTwiceThePixelRatioIsDrawnSharp) {
    const QImage image = PaintUpdateButton(ButtonLook::Normal, false, 2.0);
    ASSERT_EQ(image.size(), QSize(176, 70));
    // A crisp edge: the corner's rounding is drawn at 2x, so only its outermost pixels blend.
    EXPECT_EQ(RgbAt(image, 0, 35), "94,94,94");
    EXPECT_EQ(RgbAt(image, 175, 35), "94,94,94");
    EXPECT_EQ(RgbAt(image, 0, 0), "0,0,0");
    // The hot look keeps the ratio of 2, and its pixel at device (88, 35) has the same red of 111
    // as at a ratio of 1.
    const QImage hot = [] {
        const GdipButtonLooks looks =
            RenderButtonLooks(LoadPicture(IDR_PNG_UPDATE, 2.0), QSize(88, 35), 2.0);
        return looks.hot;
    }();
    EXPECT_EQ(hot.devicePixelRatio(), 2.0);
    EXPECT_EQ(hot.pixelColor(88, 35).red(), 111);
}

TEST(GdipButton, ADoubleClickGivesTwoClicksAndThePointerGivesTheHoverLook) {
    CGdipButton button;
    button.SetImage(IDR_PNG_CLOSE, "PNG");
    button.resize(27, 27);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    const QPointF at(13, 13);
    const auto send = [&](QEvent::Type type) {
        QMouseEvent e(type, at, button.mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
        QApplication::sendEvent(&button, &e);
    };
    // The test expects the double-click event to act as a second press, so press, release,
    // double-click, release gives two clicks.
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
    EXPECT_EQ(clicks, 2);

    QEnterEvent enter(at, at, button.mapToGlobal(at));
    QApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.State().IsHot());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.State().IsHot());
    // Once the button is disabled, an enter event no longer makes it hot, and the cursor is still
    // expected to be the pointing hand.
    button.setEnabled(false);
    QApplication::sendEvent(&button, &enter);
    EXPECT_FALSE(button.State().IsHot());
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);

    // The close face: white square, black cross through its middle, transparent corners.
    const QImage face = button.grab().toImage();
    EXPECT_EQ(RgbAt(face, 13, 13), "0,0,0");
    EXPECT_EQ(RgbAt(face, 13, 3), "255,255,255");
    // The grab painted the widget, and after it the state reports itself prepared.
    EXPECT_TRUE(button.State().IsPrepared());
}

}  // namespace
