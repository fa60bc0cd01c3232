/*
 * Runs the update dialog's Win32 window: a frameless popup whose face (background picture and
 * captions) is composed off-screen on each WM_PAINT, with the custom controls as child windows
 * that paint themselves. The controller (m_pDlg) calls the IUpdateView methods from any thread.
 * Calls that need an answer, and the progress setters, go through Served, which sends a
 * WM_APP_CALL to the window thread; most of the rest post messages. EndDialog sets the ended flag
 * once under the mutex, quits the event loop and takes the window down, and later Served calls
 * answer their dismissed value.
 */
#include "ui_win/win_update_window.h"

#include "app/update_dlg.h"
#include "face/window_layout.h"
#include "platform/win_text.h"
#include "ui_win/win_shots.h"

namespace {

constexpr UINT WM_APP_CALL = WM_APP + 2;  // lParam: std::function<void()>*
constexpr UINT WM_APP_STATUS = WM_APP + 3;
constexpr UINT WM_APP_CURSOR = WM_APP + 4;  // wParam: on
constexpr UINT MENU_CHECK_FIRMWARE = 1;
// The progress value at which SetProgressPos asks for a shot.
constexpr int SHOT_PROGRESS = 50;
constexpr const wchar_t* WINDOW_CLASS = L"OrvikUpdateWindow";

Gdiplus::Color ToColor(COLORREF c) {
    // COLORREF has no alpha, so every colour is made fully opaque.
    return Gdiplus::Color(255, GetRValue(c), GetGValue(c), GetBValue(c));
}

}  // namespace

// The constructing thread becomes the window thread for IsWindowThread. The pump's worker test
// reads m_pDlg only when asked, so m_pDlg may be set after construction.
CWinUpdateWindow::CWinUpdateWindow(CEventLoop& loop)
    : m_loop(loop),
      m_threadId(GetCurrentThreadId()),
      m_pump(loop, [this] { return m_pDlg && m_pDlg->AnyWorkerRunning(); }),
      m_shots(CWinShots::FromEnvironment()) {}

CWinUpdateWindow::~CWinUpdateWindow() {
    // EndDialog or WM_CLOSE may already have destroyed the window. The fonts are deleted only
    // after the controls that use them are gone.
    if (m_hWnd && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
    for (HFONT f : {m_dialogFont, m_buttonFont}) {
        if (f)
            DeleteObject(f);
    }
}

RECT CWinUpdateWindow::Scaled(int x, int y, int w, int h) const {
    // Face units to device pixels. At k = 2, (10, 20, 30, 40) becomes {20, 40, 80, 120}.
    const int k = m_nScale;
    return {x * k, y * k, (x + w) * k, (y + h) * k};
}

bool CWinUpdateWindow::Create() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = WINDOW_CLASS;
    m_hIcon = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(IDI_MAINFRAME),
                                            IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    m_hIconSmall = static_cast<HICON>(LoadImageW(wc.hInstance, MAKEINTRESOURCEW(IDI_MAINFRAME),
                                                 IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                 GetSystemMetrics(SM_CYSMICON), 0));
    wc.hIcon = m_hIcon;
    wc.hIconSm = m_hIconSmall;
    // When the class already exists, GetClassInfoExW overwrites wc and registration is skipped.
    // The icons are then set on the window itself below.
    GetClassInfoExW(wc.hInstance, WINDOW_CLASS, &wc) || RegisterClassExW(&wc);

    // The pictures at 2x above one and a half times the standard scale.
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    // At 120 dpi, 240 is not above 288, so the scale is 1; at 192 dpi, 384 gives scale 2. Fonts,
    // picture and control boxes all use this scale.
    m_nScale = dpi * 2 > 96 * 3 ? 2 : 1;
    m_fonts = std::make_unique<CFaceFonts>();
    // A picture that fails to load leaves Bitmap() null, and PaintBackground then shows only the
    // field colour.
    m_background.LoadFromResource(IDR_PNG_BACKGROUND, L"PNG", m_nScale == 2);
    // The window is the picture's size; without the picture, the face's size in black.
    const int w = WINDOW_WIDTH * m_nScale, h = WINDOW_HEIGHT * m_nScale;

    RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // The full screen stays the area when the work area cannot be read.
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const WindowPoint at = WindowOrigin(work.right, work.bottom, w, h);
    // A popup: no caption or frame; the system menu and minimise box stay for the taskbar.
    m_hWnd =
        CreateWindowExW(WS_EX_APPWINDOW | WS_EX_TOPMOST | WS_EX_ACCEPTFILES, WINDOW_CLASS,
                        WideFromUtf8(WINDOW_TITLE).c_str(), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX,
                        at.x, at.y, w, h, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_hWnd)
        return false;
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIconSmall));
    DragAcceptFiles(m_hWnd, TRUE);
    CreateControls();
    // The pump comes last, after the window and controls, and its result is Create's.
    return m_pump.Create();
}

void CWinUpdateWindow::CreateControls() {
    // Both fonts stay alive until the destructor, because the controls keep using them.
    m_dialogFont = m_fonts->MakeGdiFont(FontRole::Dialog, m_nScale);
    m_buttonFont = m_fonts->MakeGdiFont(FontRole::ButtonFace, m_nScale);
    const auto box = [this](int id) {
        const LayoutBox b = FindControl(id)->box;
        return Scaled(b.x, b.y, b.width, b.height);
    };
    // Captureless, so it converts to the BackgroundSource function pointer; this window travels as
    // the context.
    const auto background = [](void* self, HDC target, const RECT& in) {
        static_cast<CWinUpdateWindow*>(self)->PaintBackground(target, in);
    };

    m_btnClose.Create(m_hWnd, ID_CANCEL, box(ID_CANCEL), L"Close");
    m_btnClose.SetImage(IDR_PNG_CLOSE, m_nScale == 2);
    m_btnClose.SetBackgroundSource(background, this);
    m_btnUpdate.Create(m_hWnd, ID_OPEN, box(ID_OPEN), L"Update");
    m_btnUpdate.SetImage(IDR_PNG_UPDATE, m_nScale == 2);
    m_btnUpdate.SetBackgroundSource(background, this);
    m_btnUpdate.SetFace(
        {WideFromUtf8(UPDATE_FACE_TEXT), UPDATE_FACE_TEXT_COLOR, DT_BUTTON_FACE, m_buttonFont});

    m_progress.Create(m_hWnd, IDC_PROGRESS, box(IDC_PROGRESS));
    m_progress.SetFont(m_dialogFont);
    SetUpWindowProgress(m_progress);
    m_counter.Create(m_hWnd, IDC_COUNTER, box(IDC_COUNTER));
    m_counter.State().m_bShowBar = COUNTER_SHOWS_BAR;

    const ControlPlace* download = FindControl(ID_DOWNLOAD);
    const LayoutBox d = download->box;
    m_btnDownload = CreateWindowExW(0, L"BUTTON", WideFromUtf8(std::string(download->text)).c_str(),
                                    WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON, d.x * m_nScale,
                                    d.y * m_nScale, d.width * m_nScale, d.height * m_nScale, m_hWnd,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(ID_DOWNLOAD)),
                                    GetModuleHandleW(nullptr), nullptr);
    // FALSE: no redraw, since the button is still hidden.
    SendMessageW(m_btnDownload, WM_SETFONT, reinterpret_cast<WPARAM>(m_dialogFont), FALSE);

    // Screen readers read the status line from a static that lies on it, visible but
    // transparent to the pointer and drawing nothing (the face paints the text under it).
    const RECT s = box(IDC_EDIT_INFO);
    // The static has no control id, so its WM_DRAWITEM arrives with CtlID 0 and Handle draws
    // nothing for it.
    m_statusLine = CreateWindowExW(WS_EX_TRANSPARENT, L"STATIC", L"", WS_CHILD | SS_OWNERDRAW,
                                   s.left, s.top, s.right - s.left, s.bottom - s.top, m_hWnd,
                                   nullptr, GetModuleHandleW(nullptr), nullptr);

    // The counter and the download button start hidden; ShowCounter and ShowDownloadButton show
    // them.
    for (HWND shown : {m_btnClose.Hwnd(), m_btnUpdate.Hwnd(), m_progress.Hwnd(), m_statusLine})
        ShowWindow(shown, SW_SHOW);
}

void CWinUpdateWindow::Show() {
    ShowWindow(m_hWnd, SW_SHOW);
    UpdateWindow(m_hWnd);
}

// ---- threads ----

bool CWinUpdateWindow::IsWindowThread() const {
    return GetCurrentThreadId() == m_threadId;
}

bool CWinUpdateWindow::Ended() const {
    // Read from any thread, so under the mutex.
    CMutexLock lock(m_mutex);
    return m_bEnded;
}

std::optional<DialogResult> CWinUpdateWindow::Result() const {
    CMutexLock lock(m_mutex);
    return m_result;
}

// Runs serve on the window thread and returns its value, or dismissed once the dialog has ended.
// From another thread, SendMessageW blocks until the window thread has run call, so call and
// result can live on this stack. Ended is checked before sending, inside the call and after it,
// because the dialog may end while a box is up.
template <typename T, typename F>
T CWinUpdateWindow::Served(T dismissed, F serve) {
    if (IsWindowThread())
        return Ended() ? dismissed : serve();
    if (Ended())
        return dismissed;
    std::optional<T> result;
    std::function<void()> call = [&] {
        if (!Ended())
            result = serve();
    };
    // The window thread serves it, in a box's own loop too; a window that has gone answers 0.
    SendMessageW(m_hWnd, WM_APP_CALL, 0, reinterpret_cast<LPARAM>(&call));
    return result && !Ended() ? *result : dismissed;
}

void CWinUpdateWindow::RunMessageLoop() {
    MSG msg;
    // Stops when the dialog ends, on WM_QUIT (0), or on a GetMessageW error (-1).
    while (!Ended() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// ---- IUpdateView ----

void CWinUpdateWindow::Invalidate(const std::optional<ViewRect>& area) {
    if (Ended())
        return;
    // No area means the whole face, in face units; it is scaled below.
    const ViewRect r = area.value_or(ViewRect{0, 0, WINDOW_WIDTH, WINDOW_HEIGHT});
    const RECT rect = Scaled(r.left, r.top, r.right - r.left, r.bottom - r.top);
    // Any thread may invalidate; the painter covers every pixel, so nothing is erased.
    InvalidateRect(m_hWnd, &rect, FALSE);
    // The status check is posted, so it runs on the window thread whatever thread invalidated.
    PostMessageW(m_hWnd, WM_APP_STATUS, 0, 0);
}

void CWinUpdateWindow::StatusMayHaveChanged() {
    if (!m_pDlg)
        return;
    const std::string status = m_pDlg->Status();
    // Only a changed status reaches screen readers and takes a shot; a repaint with the same text
    // does nothing here.
    if (status == m_strLastStatus)
        return;
    m_strLastStatus = status;
    SetWindowTextW(m_statusLine, WideFromUtf8(status).c_str());
    // Tells screen readers that the static's name, the status text, has changed.
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, m_statusLine, OBJID_CLIENT, CHILDID_SELF);
    if (m_shots)
        m_shots->Take(m_hWnd, m_progress.GetPos(), status);
}

void CWinUpdateWindow::ShowUpdateButton(bool show) {
    ShowWindow(m_btnUpdate.Hwnd(), show ? SW_SHOW : SW_HIDE);
}

void CWinUpdateWindow::ShowDownloadButton(bool show) {
    ShowWindow(m_btnDownload, show ? SW_SHOW : SW_HIDE);
}

void CWinUpdateWindow::ShowCounter(bool show) {
    ShowWindow(m_counter.Hwnd(), show ? SW_SHOW : SW_HIDE);
}

void CWinUpdateWindow::SetCounterText(const std::string& text) {
    m_counter.SetDisplay(text);
}

void CWinUpdateWindow::SetProgressRange(int lo, int hi) {
    // Goes through Served so the control changes on the window thread; the 0 only gives Served a
    // return type.
    Served(0, [this, lo, hi] {
        m_progress.SetRange32(lo, hi);
        return 0;
    });
}

void CWinUpdateWindow::SetProgressPos(int pos) {
    Served(0, [this, pos] {
        const int before = m_progress.SetPos(pos);
        // before != pos, so setting 50 again takes no second shot.
        if (m_shots && pos == SHOT_PROGRESS && before != pos && m_pDlg)
            m_shots->Take(m_hWnd, pos, m_pDlg->Status());
        return 0;
    });
}

MessageBoxResult CWinUpdateWindow::MessageBox(const std::string& text, MessageBoxKind kind) {
    const bool question = kind == MessageBoxKind::Question;
    // Once the dialog has ended, a question answers No and a warning answers Ok, and no box is
    // shown.
    const MessageBoxResult dismissed = question ? MessageBoxResult::No : MessageBoxResult::Ok;
    return Served(dismissed, [this, text, question, dismissed] {
        const int answer = MessageBoxW(
            m_hWnd, WideFromUtf8(text).c_str(), WideFromUtf8(WINDOW_TITLE).c_str(),
            (question ? MB_YESNO | MB_ICONQUESTION : MB_OK | MB_ICONWARNING) | MB_TOPMOST);
        // The dialog may end while the box is up, for example through EndDialog from another
        // thread; the box's answer is then dropped.
        if (Ended())
            return dismissed;
        if (!question)
            return MessageBoxResult::Ok;
        return answer == IDYES ? MessageBoxResult::Yes : MessageBoxResult::No;
    });
}

std::optional<std::string> CWinUpdateWindow::RunFileDialog(const FileDialogRequest& request,
                                                           bool save) {
    // "name\0pattern\0\0": the one filter entry.
    std::wstring filter = WideFromUtf8(request.filterName);
    filter.push_back(L'\0');
    filter += WideFromUtf8(request.filterPattern);
    filter.push_back(L'\0');
    filter.push_back(L'\0');
    const std::wstring title = WideFromUtf8(request.title);
    const std::wstring folder = WideFromUtf8(request.initialFolder);
    const std::wstring extension = WideFromUtf8(request.defaultExtension);
    std::wstring file = WideFromUtf8(request.defaultName);
    // Room for the longest extended path, or for the default name if that is longer. nMaxFile
    // counts characters, the terminator included.
    file.resize(std::max<size_t>(file.size() + 1, 32768), L'\0');

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_hWnd;
    ofn.lpstrFilter = filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
    ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    ofn.lpstrDefExt = extension.empty() ? nullptr : extension.c_str();
    ofn.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    if (!ok || Ended())
        return std::nullopt;
    // c_str() stops at the first terminator, which drops the padding.
    return Utf8FromWide(file.c_str());
}

std::optional<std::string> CWinUpdateWindow::OpenFileDialog(const FileDialogRequest& request) {
    // request is copied into the lambda, so the window thread works on its own copy.
    return Served(std::optional<std::string>(),
                  [this, request] { return RunFileDialog(request, false); });
}

std::optional<std::string> CWinUpdateWindow::SaveFileDialog(const FileDialogRequest& request) {
    return Served(std::optional<std::string>(),
                  [this, request] { return RunFileDialog(request, true); });
}

void CWinUpdateWindow::SetWaitCursor(bool on) {
    // Posted, not sent, so the caller does not wait for the cursor to change.
    if (!Ended())
        PostMessageW(m_hWnd, WM_APP_CURSOR, on ? 1 : 0, 0);
}

void CWinUpdateWindow::EndDialog(DialogResult result) {
    {
        CMutexLock lock(m_mutex);
        // The flag is set only once; a second EndDialog returns without quitting or closing again.
        if (m_bEnded)
            return;
        m_bEnded = true;
        m_result = result;
    }
    // The loop is quit outside the lock.
    m_loop.Quit();
    if (IsWindowThread()) {
        // Boxes and dialogs still up are owned by the window and go with it.
        DestroyWindow(m_hWnd);
    } else {
        // From another thread a WM_CLOSE is posted. Since Ended() is now true, Handle's WM_CLOSE
        // destroys the window on its own thread.
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    }
}

// ---- painting ----

void CWinUpdateWindow::PaintBackground(HDC target, const RECT& in) {
    Gdiplus::Graphics g(target);
    const int w = in.right - in.left, h = in.bottom - in.top;
    // The target's origin stands for in's top-left corner. The field colour goes first, so any
    // pixel the picture does not cover is still painted.
    Gdiplus::SolidBrush black(ToColor(BACKGROUND_FIELD));
    g.FillRectangle(&black, 0, 0, w, h);
    if (Gdiplus::Bitmap* picture = m_background.Bitmap()) {
        // Window pixels to picture pixels: the same in a 2x window with the 2x picture.
        const int b = m_background.Scale(), k = m_nScale;
        // For example, in a 2x window (k = 2) with the 1x picture (b = 1), in.left 100 reads from
        // picture x 50, and a 60-pixel width takes 30 picture pixels stretched to 60.
        g.DrawImage(picture, Gdiplus::Rect(0, 0, w, h), in.left * b / k, in.top * b / k, w * b / k,
                    h * b / k, Gdiplus::UnitPixel);
    }
}

void CWinUpdateWindow::PaintCaption(Gdiplus::Graphics& g) {
    Gdiplus::SolidBrush white(ToColor(CAPTION_WHITE));
    Gdiplus::SolidBrush blue(ToColor(CAPTION_BLUE));
    // Without a controller, every text but the title is empty, and DrawCaptionText draws nothing
    // for it.
    for (const CaptionPlace& place : CaptionPlaces()) {
        std::string s;
        switch (place.text) {
            case CaptionText::Title:
                s = WINDOW_TITLE;
                break;
            case CaptionText::FileVersion:
                s = m_pDlg ? m_pDlg->FileVersion() : std::string();
                break;
            case CaptionText::Status:
                s = m_pDlg ? m_pDlg->Status() : std::string();
                break;
            case CaptionText::Info:
                s = m_pDlg ? m_pDlg->Info() : std::string();
                break;
        }
        const RECT r = Scaled(place.box.x, place.box.y, place.box.width, place.box.height);
        const Gdiplus::RectF layout(static_cast<Gdiplus::REAL>(r.left),
                                    static_cast<Gdiplus::REAL>(r.top),
                                    static_cast<Gdiplus::REAL>(r.right - r.left),
                                    static_cast<Gdiplus::REAL>(r.bottom - r.top));
        DrawCaptionText(g, *m_fonts,
                        place.text == CaptionText::Title ? FontRole::Title : FontRole::Caption,
                        m_nScale, WideFromUtf8(s), layout, place.blue ? blue : white);
    }
}

void CWinUpdateWindow::PaintWindow(HDC dc, const RECT& client) {
    const int w = client.right - client.left, h = client.bottom - client.top;
    // The whole face is built in memory and copied in one block, so no step shows on screen half
    // done.
    win32ui::CMemBitmap frame(dc, w, h);
    PaintBackground(frame.Dc(), {0, 0, w, h});
    {
        Gdiplus::Graphics g(frame.Dc());
        g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
        g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
        SetBkMode(frame.Dc(), TRANSPARENT);
        PaintCaption(g);
    }
    // The controls paint themselves: the frame goes everywhere else (the status line's reader
    // text draws nothing, so the face shows there).
    for (HWND child : {m_btnClose.Hwnd(), m_btnUpdate.Hwnd(), m_progress.Hwnd(), m_counter.Hwnd(),
                       m_btnDownload}) {
        // Hidden children are not clipped out, so the face shows where they would be.
        if (!IsWindowVisible(child))
            continue;
        RECT r;
        GetWindowRect(child, &r);
        // Converts both corners from screen coordinates to this window's client coordinates.
        MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        ExcludeClipRect(dc, r.left, r.top, r.right, r.bottom);
    }
    // The clipping keeps the copy off the visible children's areas.
    BitBlt(dc, client.left, client.top, w, h, frame.Dc(), 0, 0, SRCCOPY);
}

// ---- messages ----

void CWinUpdateWindow::ShowFaceMenu(POINT at) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, MENU_CHECK_FIRMWARE,
                WideFromUtf8(CHECK_FIRMWARE_MENU_TEXT).c_str());
    // TPM_RETURNCMD returns the chosen id instead of posting WM_COMMAND, and 0 when the menu is
    // dismissed.
    const UINT chosen =
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hWnd, nullptr);
    DestroyMenu(menu);
    // The dialog may have ended while the menu was open.
    if (chosen == MENU_CHECK_FIRMWARE && m_pDlg && !Ended())
        m_pDlg->OnCommand(ID_CHECK_NEW_FIRMWARE);
}

void CWinUpdateWindow::OnDropFiles(HDROP drop) {
    std::vector<std::string> paths;
    // An index of 0xFFFFFFFF asks for the number of files.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // The length query leaves out the terminator, hence the + 1.
        std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size()));
        paths.push_back(Utf8FromWide(path.c_str()));
    }
    // The drop handle is freed before the controller runs.
    DragFinish(drop);
    if (m_pDlg && !paths.empty())
        m_pDlg->OnDropFiles(paths);
}

LRESULT CALLBACK CWinUpdateWindow::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<CWinUpdateWindow*>(
            reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // m_hWnd is set now, so Handle works during creation, before CreateWindowExW returns.
        self->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CWinUpdateWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Messages that arrive before WM_NCCREATE find no pointer and get the default handling.
    return self ? self->Handle(msg, wParam, lParam) : DefWindowProcW(hwnd, msg, wParam, lParam);
}

LRESULT CWinUpdateWindow::Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_APP_CALL:
            (*reinterpret_cast<std::function<void()>*>(lParam))();
            return 0;
        case WM_APP_STATUS:
            StatusMayHaveChanged();
            return 0;
        // Posted by SetWaitCursor: records the state and, when the pointer is over the window or
        // one of its children, changes the cursor at once instead of waiting for the next move.
        case WM_APP_CURSOR: {
            m_bWaitCursor = wParam != 0;
            POINT p;
            GetCursorPos(&p);
            if (WindowFromPoint(p) == m_hWnd || IsChild(m_hWnd, WindowFromPoint(p)))
                SetCursor(LoadCursorW(nullptr, m_bWaitCursor ? IDC_WAIT : IDC_ARROW));
            return 0;
        }
        case WM_SETCURSOR:
            // TRUE stops the default handling from putting the class arrow back.
            if (m_bWaitCursor) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_ERASEBKGND:
            return 1;  // the painter covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(m_hWnd, &ps);
            RECT client;
            GetClientRect(m_hWnd, &client);
            if (IsIconic(m_hWnd)) {
                // Minimised: the icon is centred in the client area.
                DrawIcon(dc, (client.right - GetSystemMetrics(SM_CXICON) + 1) / 2,
                         (client.bottom - GetSystemMetrics(SM_CYICON) + 1) / 2, m_hIcon);
            } else {
                PaintWindow(dc, client);
            }
            EndPaint(m_hWnd, &ps);
            // FirstPaint runs only after the first EndPaint; the flag clears even without shots.
            if (m_bFirstPaint && m_shots)
                m_shots->FirstPaint();
            m_bFirstPaint = false;
            return 0;
        }
        case WM_NCHITTEST: {
            // Any point of the face moves the window.
            const LRESULT hit = DefWindowProcW(m_hWnd, msg, wParam, lParam);
            // Child controls get their own hit tests and so still take clicks; the face drags the
            // window as a caption would.
            return hit == HTCLIENT ? HTCAPTION : hit;
        }
        case WM_CONTEXTMENU: {
            // The coordinates are signed: on a monitor left of or above the primary one they are
            // negative.
            POINT at{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
            ShowFaceMenu(at);
            return 0;
        }
        case WM_NCRBUTTONUP:
            // The face is the caption: its right click is the face's menu, not the system's.
            ShowFaceMenu({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            return 0;
        case WM_COMMAND:
            // The clicked button takes focus before the controller handles its id.
            if (HIWORD(wParam) == BN_CLICKED && m_pDlg && !Ended()) {
                const int id = LOWORD(wParam);
                if (HWND button = GetDlgItem(m_hWnd, id))
                    SetFocus(button);
                m_pDlg->OnCommand(id);
            }
            return 0;
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->CtlID == ID_CANCEL)
                m_btnClose.DrawItem(*item);
            else if (item->CtlID == ID_OPEN)
                m_btnUpdate.DrawItem(*item);
            return TRUE;  // the status line's reader text draws nothing
        }
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
            return 0;
        case WM_KEYDOWN:
            // Escape asks the same question as the close button.
            if (wParam == VK_ESCAPE && m_pDlg && !Ended()) {
                m_pDlg->OnCommand(ID_CANCEL);
                return 0;
            }
            break;
        case WM_CLOSE:
            // A close request asks the same question as the close button.
            if (Ended() || !m_pDlg)
                DestroyWindow(m_hWnd);
            else
                m_pDlg->OnCommand(ID_CANCEL);
            return 0;
        case WM_DESTROY:
            // Ends RunMessageLoop's GetMessageW if the ended flag has not ended the loop already.
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}
