// CWinUpdateWindow: the program's window on Windows, the Win32 + GDI+ implementation of
// IUpdateView beside the Qt one, drawn from the same face (face/).
//
// A borderless, always-on-top popup the size of the background picture, placed on the work
// area by the window's formula and dragged by any point of its face. Every paint composes one
// off-screen frame (the picture, then the title and the three display texts with GDI+) and
// copies it with one BitBlt; the close and update buttons, the progress bar and the counter
// are child windows painted the same way (win_controls.h).
//
// Threads: the window thread runs the message loop. The controller's timers and posted
// commands run on the program's CEventLoop, the same loop as elsewhere; the window only pumps
// it from its messages (CWinLoopPump). A worker's progress
// calls, message boxes and file dialogs are sent to the window (SendMessage) and served on its
// thread while that worker waits; a box from a worker blocks that worker only, since the box's
// own loop keeps the window running. After EndDialog they all return at once as dismissed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/event_loop.h"
#include "app/update_view.h"
#include "platform/mutex.h"
#include "ui_win/win_controls.h"
#include "ui_win/win_gdip.h"
#include "ui_win/win_loop_pump.h"

class CUpdateDlg;
class CWinShots;

class CWinUpdateWindow final : public IUpdateView {
public:
    // The loop must outlive the window. A GDI+ session must be open for the window's life.
    explicit CWinUpdateWindow(CEventLoop& loop);
    ~CWinUpdateWindow() override;

    // Creates the window (hidden) and its controls, placed on the work area. False when the
    // window cannot be made.
    bool Create();
    void Attach(CUpdateDlg& dlg) { m_pDlg = &dlg; }
    void Show();
    HWND Hwnd() const { return m_hWnd; }
    // Pumps the loop soon (any thread): its first turn, when nothing was posted yet (the
    // loop's waker does it for every post and timer).
    void Kick() { m_pump.Kick(); }
    // Runs the message loop until the dialog has ended.
    void RunMessageLoop();
    std::optional<DialogResult> Result() const EXCLUDES(m_mutex);
    // 2 above one and a half times the standard scale (2x pictures), else 1.
    int Scale() const { return m_nScale; }
    const CFaceFonts& Fonts() const { return *m_fonts; }

    // ---- IUpdateView ----
    void Invalidate(const std::optional<ViewRect>& area) override;
    void ShowUpdateButton(bool show) override;
    void ShowDownloadButton(bool show) override;
    void ShowCounter(bool show) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int lo, int hi) override;
    void SetProgressPos(int pos) override;
    MessageBoxResult MessageBox(const std::string& text, MessageBoxKind kind) override;
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;
    void SetWaitCursor(bool on) override;
    // As in the Qt window: what a run ends with is on the status line and in the boxes; the
    // outcome itself is kept for whoever asks.
    void ShowOutcome(const RunOutcome& outcome) override { m_lastOutcome = outcome; }
    void EndDialog(DialogResult result) override;
    std::optional<RunOutcome> LastOutcome() const { return m_lastOutcome; }  // window thread

private:
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT Handle(UINT msg, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    void PaintWindow(HDC dc, const RECT& client);
    void PaintCaption(Gdiplus::Graphics& g);
    void PaintBackground(HDC target, const RECT& inClient);
    bool IsWindowThread() const;
    bool Ended() const EXCLUDES(m_mutex);
    void StatusMayHaveChanged();
    void ShowFaceMenu(POINT at);
    void OnDropFiles(HDROP drop);
    template <typename T, typename F>
    T Served(T dismissed, F serve);
    std::optional<std::string> RunFileDialog(const FileDialogRequest& request, bool save);
    RECT Scaled(int x, int y, int w, int h) const;

    CEventLoop& m_loop;
    CUpdateDlg* m_pDlg = nullptr;
    HWND m_hWnd = nullptr;
    DWORD m_threadId = 0;
    int m_nScale = 1;
    HICON m_hIcon = nullptr;
    HICON m_hIconSmall = nullptr;
    std::unique_ptr<CFaceFonts> m_fonts;
    CGdiPlusBitmapResource m_background;
    HFONT m_dialogFont = nullptr;
    HFONT m_buttonFont = nullptr;

    win32ui::CGdipButton m_btnClose;
    win32ui::CGdipButton m_btnUpdate;
    win32ui::CTextProgressCtrl m_progress;
    win32ui::CStaticCounter m_counter;
    HWND m_btnDownload = nullptr;
    HWND m_statusLine = nullptr;  // the status text for screen readers; paints nothing

    CWinLoopPump m_pump;
    std::optional<RunOutcome> m_lastOutcome;
    bool m_bWaitCursor = false;
    bool m_bFirstPaint = true;
    std::string m_strLastStatus;
    std::unique_ptr<CWinShots> m_shots;

    mutable CMutex m_mutex;
    bool m_bEnded GUARDED_BY(m_mutex) = false;
    std::optional<DialogResult> m_result GUARDED_BY(m_mutex);
};
