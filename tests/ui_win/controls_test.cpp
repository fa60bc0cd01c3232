// The Windows window's controls and drawing helpers under wine: each control painted by its
// own paint function into a memory bitmap, checked against the face's values (the same cases
// as the Qt controls' tests), and the GDI+ session, pictures and fonts they rest on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/dlg_texts.h"
#include "face/face_style.h"
#include "face/window_layout.h"
#include "face_cases/counter_probes.h"
#include "platform/win_text.h"
#include "ui_win/win_controls.h"
#include "ui_win/win_gdip.h"
#include "win_pixels.h"

namespace {

using win32ui::CMemBitmap;

// Fill colour of every test bitmap; a pixel that stays this colour was not painted.
constexpr COLORREF MAGENTA = RGB(255, 0, 255);

// Every test but the session's own runs inside one GDI+ session.
class WithGdiplus : public testing::Test {
protected:
    // As a member it opens before each test body and closes after it, so GDI+ objects made inside
    // a test are gone before it ends.
    CGdiplusSession m_session;
};

TEST(GdiplusSession, PicturesAndFontsAreMadeOnlyWhileASessionIsOpen) {
    // Declared before the session, it outlives it; that is why it is released inside the session's
    // block.
    CGdiPlusBitmapResource picture;
    EXPECT_FALSE(CGdiplusSession::Active());
    // Without an open session, loading fails instead of making a bitmap.
    EXPECT_FALSE(picture.LoadFromResource(IDR_PNG_BACKGROUND, L"PNG"));
    {
        CGdiplusSession session;
        ASSERT_TRUE(session.Ok());
        EXPECT_TRUE(CGdiplusSession::Active());
        EXPECT_TRUE(picture.LoadFromResource(IDR_PNG_BACKGROUND, L"PNG"));
        picture.Release();  // every GDI+ object goes before the session
        CFaceFonts fonts;
        EXPECT_NE(fonts.MakeFont(FontRole::Title), nullptr);
    }
    // Closing the last session clears Active, and the same loads and font calls fail again.
    EXPECT_FALSE(CGdiplusSession::Active());
    EXPECT_FALSE(picture.LoadFromResource(IDR_PNG_BACKGROUND, L"PNG"));
    EXPECT_EQ(CFaceFonts().MakeFont(FontRole::Title), nullptr);
}

// The 2x resources are exactly twice the 1x size in each direction, and Scale reports the factor
// the bitmap was loaded at.
TEST_F(WithGdiplus, ThePicturesLoadAtBothScalesAndUnknownIdsDoNot) {
    struct Case {
        int id;
        bool twoX;
        UINT w, h;
        int scale;
    } const cases[] = {
        {IDR_PNG_BACKGROUND, false, 461, 249, 1}, {IDR_PNG_BACKGROUND, true, 922, 498, 2},
        {IDR_PNG_UPDATE, false, 88, 35, 1},       {IDR_PNG_UPDATE, true, 176, 70, 2},
        {IDR_PNG_CLOSE, false, 27, 27, 1},        {IDR_PNG_CLOSE, true, 54, 54, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << (c.twoX ? " 2x" : ""));
        CGdiPlusBitmapResource picture;
        // The third argument asks for the 2x resource.
        ASSERT_TRUE(picture.LoadFromResource(c.id, L"PNG", c.twoX));
        EXPECT_EQ(picture.Bitmap()->GetWidth(), c.w);
        EXPECT_EQ(picture.Bitmap()->GetHeight(), c.h);
        EXPECT_EQ(picture.Scale(), c.scale);
    }
    CGdiPlusBitmapResource none;
    EXPECT_FALSE(none.LoadFromResource(999, L"PNG"));
    // A known id under the wrong resource type fails as an unknown id does, and Bitmap stays null.
    EXPECT_FALSE(none.LoadFromResource(IDR_PNG_CLOSE, L"JPEG"));
    EXPECT_EQ(none.Bitmap(), nullptr);
    // Plain Win32 loading of the main icon at 256 x 256 from the executable's own resources.
    EXPECT_NE(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_MAINFRAME), IMAGE_ICON,
                         256, 256, 0),
              nullptr);
}

// Draws text with a font into a black 200 x 40 bitmap: how many pixels it lit.
int LitByText(const Gdiplus::Font& font) {
    CMemBitmap image(nullptr, 200, 40);
    // A black ground, so any lit pixel was drawn by the text.
    FillDc(image.Dc(), 200, 40, RGB(0, 0, 0));
    Gdiplus::Graphics g(image.Dc());
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    // A length of -1 tells GDI+ the string ends at its terminating null.
    EXPECT_EQ(g.DrawString(L"Ready to update!", -1, &font, Gdiplus::PointF(2, 2), &white),
              Gdiplus::Ok);
    // Forces GDI+ to finish drawing into the DC before its pixels are read.
    g.Flush(Gdiplus::FlushIntentionSync);
    return CountPixels(image.Dc(), 0, 0, 200, 40, [](COLORREF c) { return c != RGB(0, 0, 0); });
}

TEST_F(WithGdiplus, EachRoleFindsAFamilyThatDrawsAndTheLastResortIsTheEmbeddedFont) {
    CFaceFonts fonts;
    for (FontRole role : {FontRole::Title, FontRole::Caption, FontRole::ButtonFace}) {
        SCOPED_TRACE(static_cast<int>(role));
        EXPECT_FALSE(fonts.Family(role).empty());
        const std::unique_ptr<Gdiplus::Font> font = fonts.MakeFont(role);
        ASSERT_NE(font, nullptr);
        // More than 50 lit pixels shows the font really renders glyphs, not empty boxes.
        EXPECT_GT(LitByText(*font), 50);
    }
    // Names that no system has: the chain ends in the program's own font.
    const CFaceFonts::Resolved last = fonts.ResolveChain({L"No Such Family", L"Nor This One"});
    EXPECT_EQ(last.family, EMBEDDED_FONT_FAMILY);
    EXPECT_TRUE(last.embedded);
    // A wanted family that exists is taken as it is.
    const CFaceFonts::Resolved wanted =
        fonts.ResolveChain(FontFallbackChain(fonts.Family(FontRole::Caption)));
    // The resolved family is the one the role asks for, so no fallback was taken.
    EXPECT_EQ(wanted.family, fonts.Family(FontRole::Caption));
}

// ---- the text progress bar ----

CTextProgressState WindowBar(int pos) {
    // Same set-up as the Qt tests' helper, so both platforms are checked against the same bar.
    CTextProgressState s;
    SetUpWindowProgress(s);
    s.SetPos(pos);
    return s;
}

// True when c lies between colours a and b (antialiased text over a fill), 2 per channel.
bool IsBlendOf(COLORREF c, COLORREF a, COLORREF b) {
    // COLORREF keeps red in the low byte, so i 0, 1 and 2 are red, green and blue.
    const auto channel = [](COLORREF x, int i) { return static_cast<int>((x >> (8 * i)) & 0xFF); };
    // t is the blend fraction from a towards b. It is taken from the first channel where a and b
    // differ; if all three are equal, t stays -1 and the colour is rejected.
    double t = -1;
    for (int i = 0; i < 3; ++i) {
        const int d = channel(b, i) - channel(a, i);
        if (d != 0) {
            // For example, a = (31, 78, 127) and b = white give a red difference of 224. A red
            // value of 143 gives t = 112 / 224 = 0.5, and the expected green is then 78 + 0.5 *
            // 177 = 166.5.
            t = double(channel(c, i) - channel(a, i)) / d;
            break;
        }
    }
    // A 2% allowance past either end covers rounding in the antialiasing.
    if (t < -0.02 || t > 1.02)
        return false;
    for (int i = 0; i < 3; ++i) {
        const double expect = channel(a, i) + t * (channel(b, i) - channel(a, i));
        // Every channel, including the one t came from, must lie within 2 of the blend at t.
        if (std::abs(channel(c, i) - expect) > 2)
            return false;
    }
    return true;
}

class BarPixels : public WithGdiplus {
protected:
    // The window's bar (385 x 11) painted into a magenta bitmap, in the window's dialog font.
    void Paint(const CTextProgressState& s) {
        FillDc(m_image.Dc(), 385, 11, MAGENTA);
        // Paints at the same 385 x 11 size as the window's bar.
        win32ui::PaintTextProgress(m_image.Dc(), s, {0, 0, 385, 11}, m_font, L"");
    }
    // The HFONT from MakeGdiFont belongs to the fixture. It is deleted here, before m_fonts and
    // the base class's GDI+ session are destroyed.
    ~BarPixels() override { DeleteObject(m_font); }
    // Counts in a column band from x to x + w over the bar's full height of 11.
    int Count(int x, int w, const std::function<bool(COLORREF)>& match) {
        return CountPixels(m_image.Dc(), x, 0, w, 11, match);
    }
    CFaceFonts m_fonts;
    // m_fonts is declared above, so it is built before this initialiser uses it.
    HFONT m_font = m_fonts.MakeGdiFont(FontRole::Dialog);
    CMemBitmap m_image{nullptr, 385, 11};
};

TEST_F(BarPixels, TwoFlatPartsWithTheTextSplitInTwoColours) {
    struct Case {
        int pos, edge;
        bool textOverDone, textOverRest;
    } const cases[] = {{0, 0, false, true}, {50, 192, true, true}, {100, 385, true, false}};
    // The same cases as the Qt test, with the colours taken from the shared face constants.
    const COLORREF blue = PROGRESS_BAR_COLOR, white = PROGRESS_BK_COLOR;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.pos);
        Paint(WindowBar(c.pos));
        const int rest = 385 - c.edge;
        // Over the done part, text is drawn in PROGRESS_BAR_TEXT_COLOR, so each pixel must blend
        // blue with it.
        EXPECT_EQ(Count(0, c.edge,
                        [&](COLORREF q) { return !IsBlendOf(q, blue, PROGRESS_BAR_TEXT_COLOR); }),
                  0);
        EXPECT_EQ(Count(c.edge, rest,
                        [&](COLORREF q) { return !IsBlendOf(q, white, PROGRESS_TEXT_COLOR); }),
                  0);
        EXPECT_EQ(Count(0, c.edge, [&](COLORREF q) { return q != blue; }) > 5, c.textOverDone);
        EXPECT_EQ(Count(c.edge, rest, [&](COLORREF q) { return q != white; }) > 5, c.textOverRest);
        if (c.edge > 0 && c.edge < 385) {
            EXPECT_EQ(RgbAt(m_image.Dc(), 0, 5), Rgb(blue));
            EXPECT_EQ(RgbAt(m_image.Dc(), c.edge - 1, 0), Rgb(blue));
            EXPECT_EQ(RgbAt(m_image.Dc(), c.edge, 0), Rgb(white));
            EXPECT_EQ(RgbAt(m_image.Dc(), 384, 5), Rgb(white));
        }
    }
}

TEST_F(BarPixels, AnEmptyRangeDrawsNothing) {
    CTextProgressState s = WindowBar(50);
    s.SetRange32(50, 50);
    Paint(s);
    // An empty range leaves every pixel of the bitmap magenta.
    EXPECT_EQ(Count(0, 385, [](COLORREF q) { return q != MAGENTA; }), 0);
}

// ---- the counter ----

class CounterPixels : public WithGdiplus {
protected:
    // The counter painted into client on a magenta bitmap of w x h.
    CMemBitmap& Paint(CStaticCounterState& s, int w, int h, const RECT& client) {
        // Each call makes a new bitmap and replaces the previous one, so a reference from an
        // earlier call no longer refers to a live bitmap.
        m_image = std::make_unique<CMemBitmap>(nullptr, w, h);
        FillDc(m_image->Dc(), w, h, MAGENTA);
        // client may be smaller than the bitmap; anything drawn outside it would show against the
        // magenta.
        win32ui::PaintStaticCounter(m_image->Dc(), s, client);
        return *m_image;
    }
    std::unique_ptr<CMemBitmap> m_image;
};

TEST_F(CounterPixels, TheStopwatchTextInTheWindowsControl) {
    CStaticCounterState s;
    s.m_bShowBar = COUNTER_SHOWS_BAR;
    s.m_strDisplay = "00:00:00.000";
    const CMemBitmap& image = Paint(s, 198, 28, {0, 0, 198, 28});
    // Each probe names a point and which of the state's colours it should have; CounterProbeColor
    // turns that into the colour.
    for (const CounterProbe& probe : STOPWATCH_PROBES) {
        SCOPED_TRACE(testing::Message() << probe.x << "," << probe.y);
        EXPECT_EQ(RgbAt(image.Dc(), probe.x, probe.y), Rgb(CounterProbeColor(s, probe.expect)));
    }
}

TEST_F(CounterPixels, ALetterShowsTheDimEightAndTextPastTheEdgeIsClipped) {
    CStaticCounterState s;
    s.m_bShowBar = false;
    s.m_strDisplay = "A00000000000000000000";
    // The client is 198 x 28 inside a 300 x 40 bitmap, so the extra strip on the right and below
    // must stay magenta.
    const CMemBitmap& image = Paint(s, 300, 40, {0, 0, 198, 28});
    EXPECT_EQ(RgbAt(image.Dc(), 2, 1), Rgb(s.DimColor()));
    EXPECT_EQ(RgbAt(image.Dc(), 5, 12), Rgb(s.DimColor()));
    // The last column inside the client still holds a lit digit, so the long text reaches the edge
    // and is cut there.
    EXPECT_EQ(RgbAt(image.Dc(), 197, 1), Rgb(s.m_crDigit));
    const auto notMagenta = [](COLORREF c) { return c != MAGENTA; };
    EXPECT_EQ(CountPixels(image.Dc(), 198, 0, 102, 40, notMagenta), 0);
    EXPECT_EQ(CountPixels(image.Dc(), 0, 28, 300, 12, notMagenta), 0);
}

TEST_F(CounterPixels, TheBandIsRecessedAlongTheBottom) {
    CStaticCounterState s;  // the state's own light theme colours
    s.m_strDisplay = "8";
    // With the default bar shown, the recessed band's shadow runs along row 18 and the left side,
    // and its highlight along row 27 and column 59.
    const CMemBitmap& image = Paint(s, 60, 28, {0, 0, 60, 28});
    EXPECT_EQ(RgbAt(image.Dc(), 0, 18), Rgb(s.m_sys.btnShadow));  // shadow top-left
    EXPECT_EQ(RgbAt(image.Dc(), 30, 18), Rgb(s.m_sys.btnShadow));
    EXPECT_EQ(RgbAt(image.Dc(), 30, 27), Rgb(s.m_sys.btnHighlight));  // highlight bottom-right
    EXPECT_EQ(RgbAt(image.Dc(), 59, 22), Rgb(s.m_sys.btnHighlight));
    EXPECT_EQ(RgbAt(image.Dc(), 30, 22), Rgb(s.m_sys.btnFace));
    EXPECT_EQ(RgbAt(image.Dc(), 2, 1), Rgb(s.m_crDigit));  // t 1, L 7 from a height of 20
}

// ---- the image button ----

class ButtonPixels : public WithGdiplus {
protected:
    // The update button as the window sets it up, over a black parent, into an 88 x 35 image.
    std::unique_ptr<CMemBitmap> Paint(ButtonLook look, bool withText) {
        CMemBitmap background(nullptr, 88, 35);
        // Stands for the parent window under the button's transparent parts.
        FillDc(background.Dc(), 88, 35, BACKGROUND_FIELD);
        CGdiPlusBitmapResource picture;
        picture.LoadFromResource(IDR_PNG_UPDATE, L"PNG");
        const win32ui::ButtonLooks looks =
            win32ui::RenderButtonLooks(picture.Bitmap(), background.Dc(), 88, 35);
        win32ui::ButtonFace face;
        face.text = withText ? L"UPDATE" : L"";
        face.color = UPDATE_FACE_TEXT_COLOR;
        face.format = DT_BUTTON_FACE;
        face.font = m_font;
        auto image = std::make_unique<CMemBitmap>(nullptr, 88, 35);
        // Only the chosen look is painted, with the face text on top when it is not empty.
        win32ui::PaintGdipButton(image->Dc(), &looks, look, {0, 0, 88, 35}, face);
        return image;
    }
    ~ButtonPixels() override { DeleteObject(m_font); }
    CFaceFonts m_fonts;
    HFONT m_font = m_fonts.MakeGdiFont(FontRole::ButtonFace);
};

TEST_F(ButtonPixels, NormalHoverAndPressedLooks) {
    const auto normal = Paint(ButtonLook::Normal, false);
    const auto hot = Paint(ButtonLook::Hot, false);
    const auto pressed = Paint(ButtonLook::Pressed, false);
    const int g = GetRValue(UPDATE_FACE_GREY);
    // The hot look lifts the grey by 1.05 c + 0.05 * 255, rounded. For example g = 100 gives
    // (10500 + 1275 + 50) / 100 = 118, capped at 255.
    const int lifted = std::min(255, (g * 105 + 1275 + 50) / 100);  // 1.05 c + 0.05
    EXPECT_EQ(RgbAt(normal->Dc(), 10, 17), Rgb(UPDATE_FACE_GREY));
    EXPECT_EQ(RgbAt(hot->Dc(), 10, 17), Rgb(RGB(lifted, lifted, lifted)));
    EXPECT_EQ(RgbAt(normal->Dc(), 0, 0), Rgb(BACKGROUND_FIELD));  // transparent corner
    EXPECT_EQ(RgbAt(normal->Dc(), 0, 17), Rgb(UPDATE_FACE_GREY));
    EXPECT_EQ(RgbAt(pressed->Dc(), 0, 17), Rgb(BACKGROUND_FIELD));  // moved right
    EXPECT_EQ(RgbAt(pressed->Dc(), 44, 0), Rgb(BACKGROUND_FIELD));  // and down
    // Each pixel of the normal look equals the pressed pixel one to the right and one down, over
    // the 87 x 34 overlap, so pressing shifts the whole picture by (1, 1).
    int moved = 0;
    for (int y = 0; y < 34; ++y) {
        for (int x = 0; x < 87; ++x)
            moved += GetPixel(normal->Dc(), x, y) == GetPixel(pressed->Dc(), x + 1, y + 1);
    }
    EXPECT_EQ(moved, 87 * 34);
}

TEST_F(ButtonPixels, TheTextDoesNotMoveWhenPressedAndIsCentredInWhite) {
    // The text's pixels are those that differ from the same look painted without text.
    const auto mask = [this](ButtonLook look) {
        const auto with = Paint(look, true);
        const auto without = Paint(look, false);
        std::vector<bool> bits;
        for (int y = 0; y < 35; ++y) {
            for (int x = 0; x < 88; ++x)
                bits.push_back(GetPixel(with->Dc(), x, y) != GetPixel(without->Dc(), x, y));
        }
        return bits;
    };
    const std::vector<bool> normal = mask(ButtonLook::Normal);
    // The text mask is the same pressed and not pressed, so only the picture moves.
    EXPECT_EQ(normal, mask(ButtonLook::Pressed));
    int total = 0, left = 0;
    for (size_t i = 0; i < normal.size(); ++i) {
        total += normal[i];
        left += normal[i] && i % 88 < 44;
    }
    EXPECT_GT(total, 40);
    // Lit text pixels in the left 44 columns match those on the right to within a fifth of the
    // total, so the text is centred across.
    EXPECT_NEAR(left, total - left, total / 5);
    const auto face = Paint(ButtonLook::Normal, true);
    // At least a few pixels carry the text colour exactly, not only antialiased blends.
    EXPECT_GT(CountPixels(face->Dc(), 0, 0, 88, 35,
                          [](COLORREF c) { return c == UPDATE_FACE_TEXT_COLOR; }),
              5);
}

}  // namespace

// ---- the window's captions ----

// Each text drawn in the status line's rectangle of a black window stays inside it: the
// advice after a failure is drawn smaller, a short text keeps its size, a long path keeps its
// size on one line and loses its middle.
TEST_F(WithGdiplus, EveryCaptionTextStaysWholeInsideItsRectangle) {
    // The status line's rectangle comes from the same layout table the window uses.
    const auto status =
        std::find_if(CaptionPlaces().begin(), CaptionPlaces().end(),
                     [](const CaptionPlace& p) { return p.text == CaptionText::Status; });
    ASSERT_NE(status, CaptionPlaces().end());
    const LayoutBox box = status->box;
    struct Case {
        const char* name;
        std::wstring text;
        bool smaller;
    } const cases[] = {
        {.name = "short", .text = L"Ready to update!", .smaller = false},
        {.name = "advice", .text = WideFromUtf8(TEXT_DEVICE_LOST), .smaller = true},
        {.name = "restart advice", .text = WideFromUtf8(TEXT_NOT_RESTARTED), .smaller = true},
        {.name = "long path",
         .text = L"C:\\Users\\someone\\Downloads\\firmware for the keyboard\\"
                 L"a folder with a long name\\K61_0105_demo.suf",
         .smaller = false},
    };
    CFaceFonts fonts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 20-pixel margin right of and below the box shows any text that overflows it.
        const int w = box.x + box.width + 20, h = box.y + box.height + 20;
        CMemBitmap image(nullptr, w, h);
        FillDc(image.Dc(), w, h, RGB(0, 0, 0));
        int px = 0;
        {
            Gdiplus::Graphics g(image.Dc());
            g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
            Gdiplus::SolidBrush blue(Gdiplus::Color(255, 65, 105, 225));
            // Answers the pixel size the text was finally drawn at, which may be below the role's
            // own size.
            px = DrawCaptionText(
                g, fonts, FontRole::Caption, 1, c.text,
                Gdiplus::RectF(static_cast<Gdiplus::REAL>(box.x), static_cast<Gdiplus::REAL>(box.y),
                               static_cast<Gdiplus::REAL>(box.width),
                               static_cast<Gdiplus::REAL>(box.height)),
                blue);
        }
        const auto lit = [](COLORREF q) { return q != RGB(0, 0, 0); };
        // Only the advice texts are drawn smaller than the caption font's own size; the short text
        // and the long path keep it.
        EXPECT_EQ(px < FontFor(FontRole::Caption).pixels, c.smaller) << px;
        EXPECT_GE(px, CAPTION_MIN_PIXELS);
        // Something visible was drawn inside the box.
        EXPECT_GT(CountPixels(image.Dc(), box.x, box.y, box.width, box.height, lit), 50);
        // Nothing below the rectangle, nothing right of it.
        EXPECT_EQ(CountPixels(image.Dc(), 0, box.y + box.height, w, 20, lit), 0);
        EXPECT_EQ(CountPixels(image.Dc(), box.x + box.width, 0, 20, h, lit), 0);
    }
}
