/*
 * Tests the UI drawing helpers by the pixels they produce: resource pictures loaded by id, type
 * and pixel ratio, the colours those pictures hold at fixed points, the sizes in the application
 * icon, the off-screen surface CMemCDC, the caption font and the drawing of caption text. Most
 * checks paint into a Canvas image and then count or compare its pixels with the helpers from
 * pixels.h, where an untouched pixel reads 0,0,0. Places are given at 1x and are multiplied by the
 * pixel ratio when a 2x picture is checked.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QPainter>

#include "pixels.h"
#include "ui/controls/draw_helpers.h"

namespace {

// One lookup: id, resource type, requested pixel ratio, whether it must load, the expected size in
// device pixels and whether the image keeps alpha.
struct PictureCase {
    int id;
    const char* type;
    qreal dpr;
    bool loads;
    QSize pixels;
    bool alpha;
};

TEST(LoadFromResource, DecodesTheCarriedPicturesAndRefusesEverythingElse) {
    // At 1.5 the pixels expected are twice the 1x size (88x35 becomes 176x70), and an id 0x10000
    // past 131 is refused instead of landing on 131.
    const PictureCase cases[] = {
        {131, "PNG", 1, true, {88, 35}, true},    {132, "PNG", 1, true, {27, 27}, true},
        {138, "PNG", 1, true, {461, 249}, false}, {138, "PNG", 2, true, {922, 498}, false},
        {131, "PNG", 1.5, true, {176, 70}, true}, {0, "PNG", 1, false, {0, 0}, false},
        {999, "PNG", 1, false, {0, 0}, false},    {131 + 0x10000, "PNG", 1, false, {0, 0}, false},
        {131, "LDROM", 1, false, {0, 0}, false},  {131, "", 1, false, {0, 0}, false},
        {900, "PNG", 1, false, {0, 0}, false},  // carried, but its data is not a picture
    };
    for (const PictureCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.id << " at " << c.dpr);
        CGdiPlusBitmapResource picture;
        // Since each case starts from a loaded picture, a refused load must also drop what was
        // held: an empty image and IsLoaded() false.
        ASSERT_TRUE(picture.LoadFromResource(132, "PNG"));  // something held before
        EXPECT_EQ(picture.LoadFromResource(c.id, c.type, c.dpr), c.loads);
        EXPECT_EQ(picture.IsLoaded(), c.loads);
        EXPECT_EQ(picture.Image().size(), c.pixels);
        if (c.loads) {
            EXPECT_EQ(picture.Image().hasAlphaChannel(), c.alpha);
            // The logical size is the pixel size divided by the image's ratio: 922x498 at 2 gives
            // 461x249.
            EXPECT_EQ(picture.LogicalSize(), c.pixels / picture.Image().devicePixelRatio());
        }
    }
}

// The roles and colours of the pictures, checked at 1x and at the same places at 2x.
TEST(Pictures, HoldTheirColoursInTheirPlacesAtBothScales) {
    for (qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        // Maps a 1x place to the same spot in the scaled image, truncating: at 2x, (230, 121)
        // reads pixel (460, 242).
        const auto at = [dpr](const QImage& image, int x, int y) {
            return image.pixelColor(int(x * dpr), int(y * dpr));
        };
        const QImage back = LoadPicture(IDR_PNG_BACKGROUND, dpr);
        EXPECT_EQ(Rgb(at(back, 10, 10)), "0,0,0");
        EXPECT_EQ(Rgb(at(back, 230, 121)), "218,218,218");
        EXPECT_EQ(Rgb(at(back, 40, 121)), "218,218,218");
        EXPECT_EQ(Rgb(at(back, 420, 121)), "218,218,218");
        EXPECT_EQ(Rgb(at(back, 230, 140)), "0,0,0");
        EXPECT_NE(Rgb(at(back, 38, 116)), "218,218,218");  // rounded end
        // The logo: white, and only inside its box above the bar.
        const QRect box(int(164 * dpr), int(36 * dpr), int(122 * dpr), int(40 * dpr));
        const auto bright = [](QColor c) { return c.red() > 128; };
        EXPECT_GT(CountPixels(back, box, [](QColor c) { return c == Qt::white; }), int(300 * dpr));
        // Every bright pixel in the top 110 rows (at 1x) lies inside the logo's box, so nothing
        // else up there is lit.
        EXPECT_EQ(CountPixels(back, QRect(0, 0, back.width(), int(110 * dpr)), bright),
                  CountPixels(back, box, bright));

        const QImage update = LoadPicture(IDR_PNG_UPDATE, dpr);
        EXPECT_EQ(at(update, 44, 17), QColor(94, 94, 94));
        // The corners of the update picture must stay fully transparent.
        EXPECT_EQ(at(update, 0, 0).alpha(), 0);
        EXPECT_EQ(at(update, 87, 34).alpha(), 0);
        const QImage close = LoadPicture(IDR_PNG_CLOSE, dpr);
        EXPECT_EQ(at(close, 13, 13), QColor(Qt::black));
        EXPECT_EQ(at(close, 13, 3), QColor(Qt::white));
        EXPECT_EQ(at(close, 0, 0).alpha(), 0);
    }
}

TEST(Pictures, TheIconGroupHoldsEverySize) {
    const QIcon icon = LoadAppIcon();
    QList<QSize> expected;
    for (int n : {16, 24, 32, 48, 64, 128, 256})
        expected << QSize(n, n);
    // The list is compared whole, so each size must be present once, in ascending order.
    EXPECT_EQ(icon.availableSizes(), expected);
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).toImage().pixelColor(16, 2).alpha(), 255);
}

TEST(CMemCDC, CoversTheGivenRectangleOrTheClipBoxAndCopiesInOneBlock) {
    QImage target = Canvas(100, 50);
    QPainter p(&target);
    {
        // A null rectangle makes the surface cover the whole target while no clip is set.
        CMemCDC surface(p, QRect());
        EXPECT_EQ(surface.Rect(), QRect(0, 0, 100, 50));
    }
    p.setClipRect(QRect(10, 5, 20, 30));
    {
        // A zero-size rectangle falls back to the painter's clip box.
        CMemCDC surface(p, QRect(0, 0, 0, 0));
        EXPECT_EQ(surface.Rect(), QRect(10, 5, 20, 30));
        surface.Painter().fillRect(QRect(12, 7, 2, 2), Qt::red);  // target coordinates
        EXPECT_EQ(RgbAt(target, 12, 7), "0,0,0");                 // nothing before the close
    }
    p.end();
    EXPECT_EQ(RgbAt(target, 12, 7), "255,0,0");
    // The neighbouring pixel at x 11 stays black: the fill appears where it was drawn, with no
    // shift.
    EXPECT_EQ(RgbAt(target, 11, 7), "0,0,0");
}

TEST(CMemCDC, KeepsTheTargetsPixelRatio) {
    QImage target = Canvas(200, 100);
    target.setDevicePixelRatio(2.0);
    QPainter p(&target);
    CMemCDC surface(p, QRect());
    // The rectangle is in logical units: a 200x100 target at ratio 2 gives 100x50.
    EXPECT_EQ(surface.Rect(), QRect(0, 0, 100, 50));
    surface.Painter().fillRect(QRectF(10.5, 10, 1, 1), Qt::green);
    surface.Close();
    // A fill at x 10.5 lands at device pixel 21 and leaves 20 black, so the surface keeps the
    // target's full resolution.
    EXPECT_EQ(RgbAt(target, 21, 20), "0,255,0");
    EXPECT_EQ(RgbAt(target, 20, 20), "0,0,0");
}

TEST(MakeCaptionFont, FallsBackToAFamilyDebianShips) {
    const QFont font = MakeCaptionFont(18);
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.pixelSize(), 18);
    const bool ebrima = QFontDatabase::families().contains(QStringLiteral("Ebrima"));
    EXPECT_EQ(font.family(), ebrima ? QStringLiteral("Ebrima") : QStringLiteral("Liberation Sans"));
    // QFontInfo reports the family actually matched, so the chosen family must really be
    // installed.
    EXPECT_EQ(QFontInfo(font).family(), font.family());
    // A font made by MakeGdiFont at size 12, with this family name, must have a line height of no
    // more than 12 pixels.
    EXPECT_LE(QFontMetrics(MakeGdiFont(QStringLiteral("Aria"), 12, true)).height(), 12);
}

TEST(MakeCaptionFont, TheLongestTextsFitTheirRectanglesOnOneLine) {
    // The information line sits above the bar: a second line would hide behind it.
    const QFontMetrics m(MakeCaptionFont(16));
    EXPECT_LE(m.horizontalAdvance(QStringLiteral("Update Count = 99")), 150);
    // 385 is the width of the status rectangle used in the wrapping test below.
    EXPECT_LE(m.horizontalAdvance(QStringLiteral("Orvik K61 Wired (Ver 1.05)")), 385);
    EXPECT_LE(QFontMetrics(MakeCaptionFont(18))
                  .horizontalAdvance(QStringLiteral("Orvik Firmware Update")),
              320);
}

const QColor kRoyalBlue(65, 105, 225);

// Draws `text` with the 16-pixel caption font in the test's blue onto a canvas that defaults to
// 461x249, the 1x size of picture 138.
QImage Caption(const QString& text, const QRectF& layout, int w = 461, int h = 249) {
    QImage image = Canvas(w, h);
    QPainter p(&image);
    DrawCaptionText(p, layout, text, MakeCaptionFont(16), kRoyalBlue);
    return image;
}

TEST(DrawCaptionText, WrapsAtWordsAndStaysWholeInsideItsRectangleInItsColour) {
    const QRect status(38, 82, 385, 28);
    const QString longText = QStringLiteral(
        "Update in progress and a long line of words that cannot fit on one line of the status "
        "rectangle so that it wraps and a third line that is clipped away at the bottom edge");
    const QImage image = Caption(longText, status);
    const auto lit = [](QColor c) { return c != Qt::black; };
    // Counting lit pixels in the whole image and in the rectangle gives the same number: nothing
    // is drawn outside it.
    EXPECT_EQ(CountPixels(image, image.rect(), lit), CountPixels(image, status, lit));
    // Each pixel is black, the pen colour or a blend of the two, so antialiasing adds no other
    // colour.
    EXPECT_EQ(CountPixels(image, image.rect(),
                          [](QColor c) { return !IsBlendOf(c, Qt::black, kRoyalBlue); }),
              0);
    EXPECT_GT(CountPixels(image, status, [](QColor c) { return c == kRoyalBlue; }), 50);
    // Too long for two lines even when smaller: one line, its middle elided, nothing cut.
    EXPECT_GT(CountPixels(image, QRect(38, 82, 385, 12), lit), 50);
    EXPECT_EQ(CountPixels(image, QRect(38, 102, 385, 8), lit), 0);
    // A text that fits on two smaller lines is drawn so: the second one is the wrapped rest.
    const QImage two = Caption(
        QStringLiteral("The device did not restart. Unplug it and plug it in again to resume "
                       "the update."),
        status);
    EXPECT_GT(CountPixels(two, QRect(38, 82, 385, 12), lit), 50);
    EXPECT_GT(CountPixels(two, QRect(38, 96, 385, 13), lit), 50);
    // Row 109 is the last row of the rectangle (82 + 28 = 110) and stays empty below the two
    // lines.
    EXPECT_EQ(CountPixels(two, QRect(38, 109, 385, 1), lit), 0);
    // Unclipped, the text runs on below the rectangle.
    const QImage tall = Caption(longText, QRectF(38, 82, 385, 160));
    EXPECT_GT(CountPixels(tall, QRect(38, 110, 385, 60), lit), 50);
    // An empty string draws nothing: the result equals a fresh canvas.
    EXPECT_EQ(Caption(QString(), status), Canvas(461, 249));
}

TEST(DrawCaptionText, AnAmpersandUnderlinesTheNextCharacterAndTwoDrawOne) {
    const QRectF layout(10, 10, 200, 30);
    const QImage plain = Caption(QStringLiteral("Ab"), layout, 220, 50);
    const QImage marked = Caption(QStringLiteral("&Ab"), layout, 220, 50);
    // The same glyphs; the marked text adds a line below the baseline under "A" only.
    const QFontMetrics m(MakeCaptionFont(16));
    // The underline must lie at or below this row and end within the advance of "A".
    const int baseline = 10 + m.ascent();
    const int aRight = 10 + m.horizontalAdvance(QLatin1Char('A'));
    QRect added;
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 220; ++x) {
            if (plain.pixel(x, y) != marked.pixel(x, y))
                added |= QRect(x, y, 1, 1);
        }
    }
    ASSERT_FALSE(added.isNull());
    EXPECT_GE(added.top(), baseline);
    EXPECT_LE(added.right(), aRight);
    // The added line starts within two pixels of the layout's left edge at 10, where "A" begins.
    EXPECT_LE(added.left(), 12);

    QImage raw = Canvas(220, 50);
    {
        QPainter p(&raw);
        p.setFont(MakeCaptionFont(16));
        p.setPen(kRoyalBlue);
        // Plain drawText without a mnemonic flag draws '&' as it is, so "A&B" here shows the
        // single ampersand that "A&&B" must give through DrawCaptionText.
        p.drawText(layout, Qt::AlignLeft | Qt::AlignTop, QStringLiteral("A&B"));
    }
    EXPECT_EQ(Caption(QStringLiteral("A&&B"), layout, 220, 50), raw);
}

}  // namespace
