// The window's three custom controls on Win32, painted from the face's shared states:
// CGdipButton (an owner-drawn push button whose face is a picture, in three looks),
// CTextProgressCtrl (the split bar with its two text colours) and CStaticCounter (seven-segment
// cells with ghost digits). Each is a real child window, so that screen readers find it; each
// paint composes one off-screen frame and copies it in one block. The Paint* functions are the
// whole drawing, shared with the tests, which render into memory bitmaps.
// Window thread only.
#pragma once

#include <memory>
#include <string>

#include "face/gdip_button_state.h"
#include "face/static_counter_state.h"
#include "face/text_progress_state.h"
#include "ui_win/win32.h"

namespace win32ui {

// The system colours behind CLR_SYSTEM_DEFAULT, from the running system.
SysColors SystemColors();

// The bar into dc over r, text in font (not owned; a vertical bar rotates a copy).
void PaintTextProgress(HDC dc, const CTextProgressState& state, const RECT& r, HFONT font,
                       const std::wstring& windowText);
// The counter into dc over client.
void PaintStaticCounter(HDC dc, CStaticCounterState& state, const RECT& client);

// A bitmap with its own memory DC.
class CMemBitmap {
public:
    CMemBitmap() = default;
    CMemBitmap(HDC compatible, int w, int h);
    ~CMemBitmap();
    CMemBitmap(const CMemBitmap&) = delete;
    CMemBitmap& operator=(const CMemBitmap&) = delete;
    HDC Dc() const { return m_dc; }
    HBITMAP Bitmap() const { return m_bitmap; }
    int Width() const { return m_w; }
    int Height() const { return m_h; }
    explicit operator bool() const { return m_dc != nullptr; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    int m_w = 0, m_h = 0;
};

// The button's three looks, rendered once over a copy of the parent's pixels.
struct ButtonLooks {
    std::unique_ptr<CMemBitmap> normal, hot, pressed;
};
// picture may be null (every look is the background alone). background holds the parent's
// pixels under the button, w x h device pixels.
ButtonLooks RenderButtonLooks(Gdiplus::Bitmap* picture, HDC background, int w, int h);

struct ButtonFace {
    std::wstring text;  // empty: none
    COLORREF color = RGB(255, 255, 255);
    UINT format = DT_BUTTON_FACE;
    HFONT font = nullptr;  // not owned
};
// One frame of the button: the look (none while unprepared), then the face text.
void PaintGdipButton(HDC dc, const ButtonLooks* looks, ButtonLook look, const RECT& client,
                     const ButtonFace& face);

// ---- the child windows ----

class CTextProgressCtrl {
public:
    bool Create(HWND parent, int id, const RECT& box);
    HWND Hwnd() const { return m_hWnd; }
    void SetFont(HFONT font) { m_font = font; }
    CTextProgressState& State() { return m_state; }
    // Setters as the window's set-up sends them; the position repaints at once.
    COLORREF SetBarColor(COLORREF c) { return m_state.SetBarColor(c); }
    COLORREF SetBkColor(COLORREF c) { return m_state.SetBkColor(c); }
    COLORREF SetTextColor(COLORREF c) { return m_state.SetTextColor(c); }
    COLORREF SetBarTextColor(COLORREF c) { return m_state.SetBarTextColor(c); }
    uint32_t SetRange32(int lo, int hi);
    int SetPos(int pos);
    int GetPos() const { return m_state.GetPos(); }

    void OnPaint();

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    HWND m_hWnd = nullptr;
    HFONT m_font = nullptr;
    CTextProgressState m_state;
};

class CStaticCounter {
public:
    bool Create(HWND parent, int id, const RECT& box);
    HWND Hwnd() const { return m_hWnd; }
    CStaticCounterState& State() { return m_state; }
    void SetDisplay(const std::string& text);

    void OnPaint();

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    HWND m_hWnd = nullptr;
    CStaticCounterState m_state;
};

// Background: called once before the first paint for the parent's pixels under the button
// (client coordinates of the parent), drawn into a w x h DC.
using BackgroundSource = void (*)(void* context, HDC target, const RECT& inParent);

class CGdipButton {
public:
    ~CGdipButton();
    // A push button (owner-drawn) with the window text given: what screen readers read.
    bool Create(HWND parent, int id, const RECT& box, const std::wstring& accessibleText);
    HWND Hwnd() const { return m_hWnd; }
    void SetImage(int imageId, bool twoX) {
        m_nImageId = imageId;
        m_bTwoX = twoX;
    }
    void SetFace(const ButtonFace& face) { m_face = face; }
    void SetBackgroundSource(BackgroundSource source, void* context) {
        m_background = source;
        m_backgroundContext = context;
    }
    // The parent's WM_DRAWITEM for this button.
    void DrawItem(const DRAWITEMSTRUCT& item);
    const CGdipButtonState& State() const { return m_state; }

private:
    static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM);
    void PrepareStateImages(HDC dc);
    HWND m_hWnd = nullptr;
    WNDPROC m_baseProc = nullptr;
    int m_nImageId = 0;
    bool m_bTwoX = false;
    ButtonFace m_face;
    CGdipButtonState m_state;
    ButtonLooks m_looks;
    BackgroundSource m_background = nullptr;
    void* m_backgroundContext = nullptr;
};

}  // namespace win32ui
