// Checks the pictures of the screen that the Windows window's road left (wine_window_road.sh):
// at "Ready to update!", at half the programming and at the version display the window stands
// at its place with its size, the status line is drawn in royal blue, the version in white, and
// the progress bar's colours meet at half of it. The folder is ORVIK_SHOTS_DIR; the screen's
// size ORVIK_SCREEN_SIZE ("1280x800"), on which, without task bars, the work area is the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "face/face_style.h"
#include "face/window_layout.h"
#include "face_cases/shots_index.h"
#include "platform/win_text.h"
#include "ui_win/win_gdip.h"
#include "win_pixels.h"

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

class WindowShots : public testing::Test {
protected:
    void SetUp() override {
        m_folder = Env("ORVIK_SHOTS_DIR");
        int w = 0, h = 0;
        ASSERT_EQ(std::sscanf(Env("ORVIK_SCREEN_SIZE").c_str(), "%dx%d", &w, &h), 2);
        m_screenW = w;
        m_screenH = h;
        const WindowPoint at = WindowOrigin(w, h, WINDOW_WIDTH, WINDOW_HEIGHT);
        m_x = at.x;
        m_y = at.y;
        m_shots = ReadShots(m_folder + "\\shots.txt");
    }
    std::unique_ptr<LoadedPicture> Find(const std::function<bool(const Shot&)>& f) {
        const Shot* shot = FindShot(m_shots, f);
        return shot ? LoadPng(WideFromUtf8(m_folder + "\\" + shot->file)) : nullptr;
    }
    // Pixel of the window's face at client (x, y).
    std::string At(const LoadedPicture& p, int x, int y) const {
        return RgbAt(p.dc, m_x + x, m_y + y);
    }
    int CountIn(const LoadedPicture& p, const LayoutBox& b, COLORREF c) const {
        return CountPixels(p.dc, m_x + b.x, m_y + b.y, b.width, b.height,
                           [c](COLORREF q) { return q == c; });
    }
    // Inside each edge the black face, outside it the white root window.
    void ExpectWindowAtItsPlace(const LoadedPicture& p) const {
        ASSERT_EQ(p.width, m_screenW);
        ASSERT_EQ(p.height, m_screenH);
        const std::string black = Rgb(BACKGROUND_FIELD), white = Rgb(RGB(255, 255, 255));
        EXPECT_EQ(At(p, 0, 200), black);
        EXPECT_EQ(At(p, -1, 200), white);
        EXPECT_EQ(At(p, WINDOW_WIDTH - 1, 200), black);
        EXPECT_EQ(At(p, WINDOW_WIDTH, 200), white);
        EXPECT_EQ(At(p, 100, 0), black);
        EXPECT_EQ(At(p, 100, -1), white);
        EXPECT_EQ(At(p, 100, WINDOW_HEIGHT - 1), black);
        EXPECT_EQ(At(p, 100, WINDOW_HEIGHT), white);
    }
    LayoutBox Caption(CaptionText text) const {
        for (const CaptionPlace& c : CaptionPlaces()) {
            if (c.text == text)
                return c.box;
        }
        return {};
    }

    CGdiplusSession m_session;
    std::string m_folder;
    int m_screenW = 0, m_screenH = 0, m_x = 0, m_y = 0;
    std::vector<Shot> m_shots;
};

TEST_F(WindowShots, ReadyHalfwayAndTheVersionDisplay) {
    const auto ready = Find([](const Shot& s) { return s.status == "Ready to update!"; });
    const auto half = Find([](const Shot& s) { return s.progress == 50; });
    const auto version =
        Find([](const Shot& s) { return s.status == "Orvik K61 Wired (Ver 1.05)"; });
    ASSERT_TRUE(ready && half && version) << m_shots.size() << " pictures in " << m_folder;
    const LayoutBox status = Caption(CaptionText::Status);
    const LayoutBox bar = FindControl(IDC_PROGRESS)->box;
    {
        SCOPED_TRACE("Ready to update!");
        ExpectWindowAtItsPlace(*ready);
        EXPECT_GT(CountIn(*ready, status, CAPTION_BLUE), 40);
        EXPECT_GT(CountIn(*ready, Caption(CaptionText::FileVersion), CAPTION_WHITE), 20);
        EXPECT_GT(CountIn(*ready, Caption(CaptionText::Title), CAPTION_WHITE), 40);
        EXPECT_EQ(CountIn(*ready, {bar.x, bar.y, bar.width, 1}, PROGRESS_BAR_COLOR), 0);
    }
    {
        SCOPED_TRACE("half the programming");
        ExpectWindowAtItsPlace(*half);
        // Along the bar's top row: dark blue up to half of its 385 pixels, then white.
        const int edge = bar.width / 2;
        EXPECT_EQ(At(*half, bar.x, bar.y), Rgb(PROGRESS_BAR_COLOR));
        EXPECT_EQ(At(*half, bar.x + edge - 1, bar.y), Rgb(PROGRESS_BAR_COLOR));
        EXPECT_EQ(At(*half, bar.x + edge, bar.y), Rgb(PROGRESS_BK_COLOR));
        EXPECT_EQ(At(*half, bar.x + bar.width - 1, bar.y), Rgb(PROGRESS_BK_COLOR));
        EXPECT_EQ(At(*half, bar.x + bar.width, bar.y), Rgb(BACKGROUND_FIELD));
        EXPECT_GT(CountIn(*half, status, CAPTION_BLUE), 40);
    }
    {
        SCOPED_TRACE("version display");
        ExpectWindowAtItsPlace(*version);
        EXPECT_GT(CountIn(*version, status, CAPTION_BLUE), 40);
        // Left of the status line, above where the information line may start.
        EXPECT_EQ(CountIn(*version, {0, status.y, status.x, 10}, CAPTION_BLUE), 0);
    }
}

}  // namespace
