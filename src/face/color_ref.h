// Colour values as the controls' owners give them: COLORREF 0x00BBGGRR, with
// CLR_SYSTEM_DEFAULT standing for a system colour that the reader resolves. Plain values.
#pragma once

#include <cstdint>

#ifdef _WIN32
using COLORREF = unsigned long;  // the platform's own type (its DWORD)
#else
using COLORREF = uint32_t;
#endif

inline constexpr COLORREF CLR_SYSTEM_DEFAULT = 0xFF000000;

// Where the platform's headers came first, their macros of these names give the same values.
#ifndef RGB
constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GetGValue(COLORREF c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int GetBValue(COLORREF c) {
    return static_cast<int>((c >> 16) & 0xFF);
}
#endif

// The system colours that stand behind CLR_SYSTEM_DEFAULT and the counter's band. The
// defaults are a light desktop theme; a widget fills them from its palette.
struct SysColors {
    COLORREF highlight = RGB(0, 120, 215);
    COLORREF btnFace = RGB(240, 240, 240);
    COLORREF windowText = RGB(0, 0, 0);
    COLORREF window = RGB(255, 255, 255);
    COLORREF btnShadow = RGB(160, 160, 160);
    COLORREF btnHighlight = RGB(255, 255, 255);
};

// A rectangle with exclusive right and bottom edges, as the controls' geometry is told.
struct BarRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    friend bool operator==(const BarRect&, const BarRect&) = default;
};
