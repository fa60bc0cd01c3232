/*
 * Reads and paints pixels of GDI device contexts for the window tests, and decodes PNG files
 * through GDI+ into a memory DC whose bitmap stays selected until the LoadedPicture destructor
 * puts the DC's old object back.
 */
#include "win_pixels.h"

// Each channel comes from its own byte of the COLORREF, so RGB(65, 105, 225) gives "65,105,225".
std::string Rgb(COLORREF c) {
    return std::to_string(GetRValue(c)) + "," + std::to_string(GetGValue(c)) + "," +
           std::to_string(GetBValue(c));
}

std::string RgbAt(HDC dc, int x, int y) {
    return Rgb(GetPixel(dc, x, y));
}

int CountPixels(HDC dc, int x, int y, int w, int h, const std::function<bool(COLORREF)>& match) {
    int n = 0;
    for (int yy = y; yy < y + h; ++yy) {
        for (int xx = x; xx < x + w; ++xx)
            n += match(GetPixel(dc, xx, yy)) ? 1 : 0;
    }
    return n;
}

void FillDc(HDC dc, int w, int h, COLORREF c) {
    const RECT r{0, 0, w, h};
    SetBkColor(dc, c);
    // With ETO_OPAQUE and no text, the call only fills r in the background colour set above, and
    // that colour stays set on dc.
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
}

LoadedPicture::~LoadedPicture() {
    // The old object goes back first, because GDI does not delete a bitmap that is still selected
    // into a DC.
    if (dc && old)
        SelectObject(dc, old);
    if (bitmap)
        DeleteObject(bitmap);
    if (dc)
        DeleteDC(dc);
}

std::unique_ptr<LoadedPicture> LoadPng(const std::wstring& path) {
    Gdiplus::Bitmap picture(path.c_str());
    if (picture.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    auto loaded = std::make_unique<LoadedPicture>();
    if (picture.GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &loaded->bitmap) != Gdiplus::Ok)
        return nullptr;
    loaded->width = static_cast<int>(picture.GetWidth());
    loaded->height = static_cast<int>(picture.GetHeight());
    loaded->dc = CreateCompatibleDC(nullptr);
    loaded->old = SelectObject(loaded->dc, loaded->bitmap);
    return loaded;
}
