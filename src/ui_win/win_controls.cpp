/*
 * Paints and runs the program's own Win32 controls: a text progress bar, a segment counter and a
 * picture button. Each control keeps its figures in a state object, and the paint functions here
 * turn that state and its layout into GDI calls on an off-screen bitmap, which is then copied to
 * the window in one block. The progress bar and counter are window classes registered here whose
 * procedure finds the C++ object through the window's user data, stored from the creation
 * parameter. The button instead subclasses a standard owner-drawn button and keeps three rendered
 * looks (normal, pressed, hot) until its state asks for them again.
 */
#include "ui_win/win_controls.h"

#include "platform/win_text.h"
#include "ui_win/win_gdip.h"

namespace win32ui {

namespace {

RECT ToRect(const BarRect& b) {
    return {b.left, b.top, b.right, b.bottom};
}

void Fill(HDC dc, const RECT& r, COLORREF c) {
    // ExtTextOutW with ETO_OPAQUE and no text fills the rectangle in the background colour, which
    // stays set to c in the DC afterwards.
    SetBkColor(dc, c);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);  // a solid fill, no brush
}

// A missing or empty part paints nothing, and a part is cut to r, so a layout reaching past the
// client area never paints outside it; with no overlap IntersectRect returns zero and nothing is
// filled.
void FillPart(HDC dc, const std::optional<BarRect>& part, const RECT& r, COLORREF c) {
    if (!part || part->IsEmpty())
        return;
    RECT area = ToRect(*part);
    if (IntersectRect(&area, &area, &r))
        Fill(dc, area, c);
}

// Copies the given font, or the default GUI font when none is set, with escapement and orientation
// of 900 tenths of a degree so text runs bottom to top; the caller owns the new font and must
// delete it.
HFONT RotatedCopy(HFONT font) {
    LOGFONTW lf{};
    GetObjectW(font ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfEscapement = lf.lfOrientation = 900;
    return CreateFontIndirectW(&lf);
}

// Registers a window class of this module once.
bool RegisterOnce(const wchar_t* name, WNDPROC proc) {
    WNDCLASSW existing{};
    // A class already registered under this name counts as success, so later Create calls reuse it
    // and only the first procedure given is kept.
    if (GetClassInfoW(GetModuleHandleW(nullptr), name, &existing))
        return true;
    WNDCLASSW wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = name;
    return RegisterClassW(&wc) != 0;
}

// WM_NCCREATE is the first message that carries the creation parameter, so the object pointer
// given to CreateWindowExW is stored in the window's user data there and read back on later
// messages; anything arriving before it gets null, which is why callers check the result.
template <typename T>
T* FromHwnd(HWND hwnd, UINT msg, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return self;
    }
    return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// The control id travels in the menu-handle argument, as Windows takes it for child windows, and
// self becomes lpCreateParams for FromHwnd; the box comes as corners and is turned into position
// and size.
HWND CreateChild(const wchar_t* cls, const wchar_t* text, DWORD style, HWND parent, int id,
                 const RECT& box, void* self) {
    return CreateWindowExW(0, cls, text, WS_CHILD | style, box.left, box.top, box.right - box.left,
                           box.bottom - box.top, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), self);
}

// Paints through one off-screen frame of the client area, copied in one block.
template <typename Draw>
void PaintBuffered(HWND hwnd, Draw draw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    // A zero-sized client area gets no bitmap, but the paint is still begun and ended so the
    // region is validated and WM_PAINT stops coming.
    if (client.right > 0 && client.bottom > 0) {
        CMemBitmap frame(dc, client.right, client.bottom);
        // draw gets the memory DC and the client rectangle with its origin at zero and is expected
        // to cover every pixel, since nothing is erased first.
        draw(frame.Dc(), client);
        BitBlt(dc, 0, 0, client.right, client.bottom, frame.Dc(), 0, 0, SRCCOPY);
    }
    EndPaint(hwnd, &ps);
}

// A control that only paints: no background erase, and the pointer passes to the face under it
// (which moves the window).
template <typename T>
LRESULT PaintOnlyProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    T* self = FromHwnd<T>(hwnd, msg, lParam);
    switch (msg) {
        // Returning 1 reports the background as erased; the buffered paint covers it, so an erase
        // would only flicker.
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            // Without a known object the paint falls to DefWindowProcW, which validates the area.
            if (self) {
                self->OnPaint();
                return 0;
            }
            break;
        case WM_NCHITTEST:
            return HTTRANSPARENT;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Paints at once instead of waiting for the message loop, so a value set during a long step shows
// immediately; a null or hidden window is skipped.
void RepaintNow(HWND hwnd) {
    if (hwnd && IsWindowVisible(hwnd))
        RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

}  // namespace

SysColors SystemColors() {
    SysColors s;
    s.highlight = GetSysColor(COLOR_HIGHLIGHT);
    s.btnFace = GetSysColor(COLOR_BTNFACE);
    s.windowText = GetSysColor(COLOR_WINDOWTEXT);
    s.window = GetSysColor(COLOR_WINDOW);
    s.btnShadow = GetSysColor(COLOR_BTNSHADOW);
    s.btnHighlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    return s;
}

// ---- drawing ----

CMemBitmap::CMemBitmap(HDC compatible, int w, int h) : m_w(w), m_h(h) {
    // A 32-bit top-down DIB section compatible with the target DC; if either handle fails nothing
    // is selected, and the destructor releases only what exists.
    m_dc = CreateCompatibleDC(compatible);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    m_bitmap = CreateDIBSection(compatible, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (m_dc && m_bitmap)
        m_old = SelectObject(m_dc, m_bitmap);
}

CMemBitmap::~CMemBitmap() {
    // The original bitmap goes back into the DC before anything is deleted, because GDI cannot
    // delete a bitmap still selected into a DC.
    if (m_dc && m_old)
        SelectObject(m_dc, m_old);
    if (m_bitmap)
        DeleteObject(m_bitmap);
    if (m_dc)
        DeleteDC(m_dc);
}

// Fills the before, done and rest parts from LayoutProgress, then draws the same text once per
// part, each time clipped to that part in that part's text colour, so a string straddling the edge
// of the done part changes colour in the middle.
void PaintTextProgress(HDC dc, const CTextProgressState& state, const RECT& rc, HFONT font,
                       const std::wstring& windowText) {
    // Without a range nothing at all is drawn, not even the background.
    if (!state.HasRange())
        return;
    const BarRect r{rc.left, rc.top, rc.right, rc.bottom};
    const ProgressLayout layout = LayoutProgress(state, r);
    FillPart(dc, layout.before, rc, state.GetBkColor());
    FillPart(dc, layout.done, rc, state.GetBarColor());
    FillPart(dc, layout.rest, rc, state.GetBkColor());

    // The text is built in UTF-8 from the state and the window text, then widened for the
    // wide-character call; an empty result leaves only the filled parts.
    const std::wstring text = WideFromUtf8(ProgressText(state, Utf8FromWide(windowText)));
    if (text.empty())
        return;
    HFONT rotated = state.IsVertical() ? RotatedCopy(font) : nullptr;
    HGDIOBJ oldFont = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    // The extent is measured with the unrotated font, so cx is the string's length and cy its
    // height; the rotated copy is selected only afterwards, and PlaceProgressText works from these
    // unrotated figures.
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (rotated)
        SelectObject(dc, rotated);
    const TextOrigin at = PlaceProgressText(state, r, size.cx, size.cy);
    SetBkMode(dc, TRANSPARENT);
    SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    const auto drawIn = [&](const std::optional<BarRect>& part, COLORREF colour) {
        if (!part || part->IsEmpty())
            return;
        RECT clip = ToRect(*part);
        if (!IntersectRect(&clip, &clip, &rc))
            return;
        // SaveDC and RestoreDC undo the extra clip and the text colour, so each part starts from
        // the same DC state.
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        ::SetTextColor(dc, colour);
        ExtTextOutW(dc, at.x, at.y, ETO_CLIPPED, &rc, text.c_str(), static_cast<UINT>(text.size()),
                    nullptr);
        RestoreDC(dc, saved);
    };
    drawIn(layout.before, state.GetTextColor());
    drawIn(layout.done, state.GetBarTextColor());
    drawIn(layout.rest, state.GetTextColor());
    // The original font goes back before the rotated copy is deleted, since a selected font must
    // not be deleted.
    SelectObject(dc, oldFont);
    if (rotated)
        DeleteObject(rotated);
}

// Fills the background, then draws each cell from LayoutCounter as pen lines, the dim ghost digit
// first where the cell asks for one and the real segments over it, and last a band at the bottom
// when the bar is shown.
void PaintStaticCounter(HDC dc, CStaticCounterState& state, const RECT& client) {
    Fill(dc, client, state.m_crBackground);
    const CounterMetrics& m = state.EnsureMetrics(client.bottom - client.top);
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
    const auto drawCode = [&](int code, int x0, COLORREF colour) {
        // One pen per digit code, with m.t as its width, because ghost and real segments differ in
        // colour; it is deselected and deleted before the next.
        HPEN pen = CreatePen(PS_SOLID, m.t, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        for (const SegmentLine& s : SegmentLines(code, x0, m)) {
            MoveToEx(dc, client.left + s.x1, client.top + s.y1, nullptr);
            LineTo(dc, client.left + s.x2, client.top + s.y2);  // the end point is not drawn
        }
        SelectObject(dc, old);
        DeleteObject(pen);
    };
    for (const CounterCell& cell : LayoutCounter(state.m_strDisplay, m)) {
        if (cell.ghost)
            drawCode(GHOST_DIGIT, cell.x, state.DimColor());
        if (cell.code != SEG_NONE)
            drawCode(cell.code, cell.x, state.m_crDigit);
    }
    RestoreDC(dc, saved);
    if (state.m_bShowBar) {
        // Drawn after RestoreDC, outside the digit clip, over the bottom m_nBarHeight rows: shadow
        // on the top and left edges and highlight on the bottom and right give a sunken look.
        RECT band{client.left, client.bottom - state.m_nBarHeight, client.right, client.bottom};
        Fill(dc, band, state.m_sys.btnFace);
        Fill(dc, {band.left, band.top, band.right, band.top + 1}, state.m_sys.btnShadow);
        Fill(dc, {band.left, band.top, band.left + 1, band.bottom}, state.m_sys.btnShadow);
        Fill(dc, {band.left, band.bottom - 1, band.right, band.bottom}, state.m_sys.btnHighlight);
        Fill(dc, {band.right - 1, band.top, band.right, band.bottom}, state.m_sys.btnHighlight);
    }
}

// Each look starts from a copy of the background behind the button and draws the picture over it,
// so transparent pixels show the parent. Normal stretches the whole picture to w by h, pressed
// does the same one pixel right and down, and hot draws it at its own pixel size with brightened
// colours. With no picture all three looks are plain copies of the background.
ButtonLooks RenderButtonLooks(Gdiplus::Bitmap* picture, HDC background, int w, int h) {
    ButtonLooks looks;
    const auto look = [&](auto drawPicture) {
        auto image = std::make_unique<CMemBitmap>(background, w, h);
        BitBlt(image->Dc(), 0, 0, w, h, background, 0, 0, SRCCOPY);
        if (picture) {
            Gdiplus::Graphics g(image->Dc());
            g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
            drawPicture(g);
        }
        return image;
    };
    // Zero without a picture; the drawing lambdas run only when a picture is set.
    const INT pw = picture ? static_cast<INT>(picture->GetWidth()) : 0;
    const INT ph = picture ? static_cast<INT>(picture->GetHeight()) : 0;
    looks.normal = look([&](Gdiplus::Graphics& g) {
        g.DrawImage(picture, Gdiplus::Rect(0, 0, w, h), 0, 0, pw, ph, Gdiplus::UnitPixel);
    });
    looks.pressed = look([&](Gdiplus::Graphics& g) {
        g.DrawImage(picture, Gdiplus::Rect(1, 1, w, h), 0, 0, pw, ph, Gdiplus::UnitPixel);
    });
    looks.hot = look([&](Gdiplus::Graphics& g) {
        // Each colour channel becomes 1.05 c + 0.05, alpha unchanged: slightly brighter.
        Gdiplus::ColorMatrix hot = {{{1.05f, 0, 0, 0, 0},
                                     {0, 1.05f, 0, 0, 0},
                                     {0, 0, 1.05f, 0, 0},
                                     {0, 0, 0, 1, 0},
                                     {0.05f, 0.05f, 0.05f, 0, 1}}};
        Gdiplus::ImageAttributes attributes;
        attributes.SetColorMatrix(&hot);
        g.DrawImage(picture, Gdiplus::Rect(0, 0, pw, ph), 0, 0, pw, ph, Gdiplus::UnitPixel,
                    &attributes);
    });
    return looks;
}

// Copies the cached image for the look, taking normal for anything other than pressed or hot, then
// draws the face text over it with the face's DrawTextW format flags; without cached looks only
// the text is drawn.
void PaintGdipButton(HDC dc, const ButtonLooks* looks, ButtonLook look, const RECT& client,
                     const ButtonFace& face) {
    const int w = client.right - client.left, h = client.bottom - client.top;
    if (looks) {
        const CMemBitmap* image = look == ButtonLook::Pressed ? looks->pressed.get()
                                  : look == ButtonLook::Hot   ? looks->hot.get()
                                                              : looks->normal.get();
        if (image && *image)
            BitBlt(dc, client.left, client.top, w, h, image->Dc(), 0, 0, SRCCOPY);
    }
    if (face.text.empty())
        return;
    HGDIOBJ old = SelectObject(dc, face.font ? face.font : GetStockObject(DEFAULT_GUI_FONT));
    SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, face.color);
    RECT r = client;
    DrawTextW(dc, face.text.c_str(), static_cast<int>(face.text.size()), &r, face.format);
    SelectObject(dc, old);
}

// ---- CTextProgressCtrl ----

bool CTextProgressCtrl::Create(HWND parent, int id, const RECT& box) {
    m_state.SetSysColors(SystemColors());
    if (!RegisterOnce(L"OrvikTextProgress", WndProc))
        return false;
    // this becomes the creation parameter, so WndProc finds the object from WM_NCCREATE on.
    m_hWnd = CreateChild(L"OrvikTextProgress", L"", 0, parent, id, box, this);
    return m_hWnd != nullptr;
}

// No repaint here, unlike SetPos, so a new range shows only at the next paint.
uint32_t CTextProgressCtrl::SetRange32(int lo, int hi) {
    return m_state.SetRange32(lo, hi);
}

// Returns the previous position and paints immediately.
int CTextProgressCtrl::SetPos(int pos) {
    const int old = m_state.SetPos(pos);
    RepaintNow(m_hWnd);
    return old;
}

void CTextProgressCtrl::OnPaint() {
    // With no range the update region is validated without drawing; otherwise Windows would keep
    // sending WM_PAINT.
    if (!m_state.HasRange()) {
        ValidateRect(m_hWnd, nullptr);
        return;
    }
    PaintBuffered(m_hWnd, [this](HDC dc, const RECT& client) {
        PaintTextProgress(dc, m_state, client, m_font, L"");
    });
}

LRESULT CALLBACK CTextProgressCtrl::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PaintOnlyProc<CTextProgressCtrl>(hwnd, msg, wParam, lParam);
}

// ---- CStaticCounter ----

bool CStaticCounter::Create(HWND parent, int id, const RECT& box) {
    m_state.m_sys = SystemColors();
    if (!RegisterOnce(L"OrvikCounter", WndProc))
        return false;
    m_hWnd = CreateChild(L"OrvikCounter", L"", 0, parent, id, box, this);
    return m_hWnd != nullptr;
}

void CStaticCounter::SetDisplay(const std::string& text) {
    // The text is kept for painting and also set as the window text.
    m_state.m_strDisplay = text;
    SetWindowTextW(m_hWnd, WideFromUtf8(text).c_str());  // what a screen reader reads
    RepaintNow(m_hWnd);
}

void CStaticCounter::OnPaint() {
    PaintBuffered(m_hWnd,
                  [this](HDC dc, const RECT& client) { PaintStaticCounter(dc, m_state, client); });
}

LRESULT CALLBACK CStaticCounter::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PaintOnlyProc<CStaticCounter>(hwnd, msg, wParam, lParam);
}

// ---- CGdipButton ----

CGdipButton::~CGdipButton() {
    // Puts back the button's original procedure and clears the user data, so a window outliving
    // this object sends its messages past SubclassProc's null check and never reaches it.
    if (m_hWnd && IsWindow(m_hWnd)) {
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_baseProc));
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    }
}

bool CGdipButton::Create(HWND parent, int id, const RECT& box, const std::wstring& text) {
    // A standard owner-drawn BUTTON, so its parent receives WM_DRAWITEM; messages during creation
    // go to the button's own procedure, as subclassing happens only afterwards.
    m_hWnd = CreateChild(L"BUTTON", text.c_str(), BS_PUSHBUTTON | BS_OWNERDRAW | WS_TABSTOP, parent,
                         id, box, nullptr);
    if (!m_hWnd)
        return false;
    // The user data is set before the procedure is swapped, so SubclassProc finds the object on
    // the first message it receives.
    SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_baseProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    return true;
}

// Builds the three looks for the current size: the parent's callback paints what lies behind the
// button into a memory bitmap, given the button's rectangle in parent coordinates, and the PNG
// resource is drawn over it; the loaded picture lives only for this call.
void CGdipButton::PrepareStateImages(HDC dc) {
    RECT client;
    GetClientRect(m_hWnd, &client);
    const int w = client.right, h = client.bottom;
    CMemBitmap background(dc, w, h);
    if (m_background) {
        RECT inParent = client;
        // With two points, MapWindowPoints turns both corners of the RECT from button to parent
        // coordinates.
        MapWindowPoints(m_hWnd, GetParent(m_hWnd), reinterpret_cast<POINT*>(&inParent), 2);
        m_background(m_backgroundContext, background.Dc(), inParent);
    }
    CGdiPlusBitmapResource picture;
    picture.LoadFromResource(m_nImageId, L"PNG", m_bTwoX);
    m_looks = RenderButtonLooks(picture.Bitmap(), background.Dc(), w, h);
    m_state.MarkPrepared();
}

void CGdipButton::DrawItem(const DRAWITEMSTRUCT& item) {
    if (m_state.NeedsPrepare(m_nImageId))
        PrepareStateImages(item.hDC);
    // ChooseLook combines the pressed flag from Windows with the hover state kept from the mouse
    // messages.
    const ButtonLook look = m_state.ChooseLook((item.itemState & ODS_SELECTED) != 0);
    const RECT& rc = item.rcItem;
    CMemBitmap frame(item.hDC, rc.right - rc.left, rc.bottom - rc.top);
    const RECT client{0, 0, rc.right - rc.left, rc.bottom - rc.top};
    // Drawn into its own frame at origin zero and copied to rcItem in one block.
    PaintGdipButton(frame.Dc(), m_state.IsPrepared() ? &m_looks : nullptr, look, client, m_face);
    BitBlt(item.hDC, rc.left, rc.top, client.right, client.bottom, frame.Dc(), 0, 0, SRCCOPY);
}

// Handles erase, hover tracking and cursor itself and hands everything else, with double clicks
// turned into presses, to the original button procedure.
LRESULT CALLBACK CGdipButton::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<CGdipButton*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDBLCLK:
            // A double click is two clicks.
            msg = WM_LBUTTONDOWN;
            break;
        case WM_MOUSEMOVE: {
            // Tracking is requested only while the state says it is not tracking, and whether
            // TrackMouseEvent succeeded is handed to the state.
            if (!self->m_state.IsTracking()) {
                // A hover time of 1 millisecond makes WM_MOUSEHOVER follow almost at once.
                TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE | TME_HOVER, hwnd, 1};
                self->m_state.OnMouseMove(TrackMouseEvent(&tme) != FALSE);
            }
            break;
        }
        case WM_MOUSEHOVER:
            self->m_state.OnMouseHover();
            // The look changed, so the button is invalidated without erasing and drawn again.
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_MOUSELEAVE:
            self->m_state.OnMouseLeave();
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_SETCURSOR:
            // Returning TRUE stops the default handling, which would set the class's arrow cursor.
            SetCursor(LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
    }
    return CallWindowProcW(self->m_baseProc, hwnd, msg, wParam, lParam);
}

}  // namespace win32ui
