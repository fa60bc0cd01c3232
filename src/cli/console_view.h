// The console's IUpdateView: everything the user would see goes to a CConsolePrinter, and the
// questions a window would ask are answered the way the console promises: OK, Yes to a
// question, the configured file to a save dialog, no file to an open dialog. The console's
// window thread is its CEventLoop, which the dialog's end quits.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "app/event_loop.h"
#include "app/update_view.h"
#include "cli/console_printer.h"
#include "platform/mutex.h"

class CUpdateDlg;

class CConsoleView final : public IUpdateView {
public:
    // The loop and the printer are not owned and must outlive the view.
    CConsoleView(CEventLoop& loop, CConsolePrinter& printer);

    // The controller whose texts are printed. Set once, before the loop runs; until then
    // invalidations print nothing.
    void Attach(CUpdateDlg& dlg);
    // What the save dialog answers (nullopt: cancelled, the default).
    void SetSaveAnswer(std::optional<std::string> path) EXCLUDES(m_mutex);
    bool SaveDialogAsked() const { return m_bSaveAsked.load(); }
    // Receives every outcome on the window thread. Set before the loop runs.
    void SetOutcomeHandler(std::function<void(const RunOutcome&)> handler);
    // How the dialog ended, once EndDialog was called.
    std::optional<DialogResult> Result() const EXCLUDES(m_mutex);

    void Invalidate(const std::optional<ViewRect>& area) override;
    void ShowUpdateButton(bool show) override;
    void ShowCounter(bool show) override;
    void SetCounterText(const std::string& text) override;
    void SetProgressRange(int lo, int hi) override;
    void SetProgressPos(int pos) override;
    MessageBoxResult MessageBox(const std::string& text, MessageBoxKind kind) override;
    std::optional<std::string> OpenFileDialog(const FileDialogRequest& request) override;
    std::optional<std::string> SaveFileDialog(const FileDialogRequest& request) override;
    void SetWaitCursor(bool on) override;
    void ShowOutcome(const RunOutcome& outcome) override;
    // Prints "closed: ..." and makes the loop return.
    void EndDialog(DialogResult result) override;

private:
    CEventLoop& m_loop;
    CConsolePrinter& m_printer;
    std::atomic<CUpdateDlg*> m_pDlg{nullptr};
    // Reading the texts and printing them is one step, so two threads invalidating at once
    // cannot print an older text after a newer one.
    CMutex m_paintMutex;
    mutable CMutex m_mutex;
    std::optional<std::string> m_saveAnswer GUARDED_BY(m_mutex);
    std::optional<DialogResult> m_result GUARDED_BY(m_mutex);
    std::atomic<bool> m_bSaveAsked{false};
    std::function<void(const RunOutcome&)> m_onOutcome;
};
