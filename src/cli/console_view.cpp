/*
 * Adapts the controller's view calls to the printer and the event loop. Invalidate pulls the
 * current status and info texts from the attached controller, progress and messages go straight to
 * the printer, and dialogs get the fixed answers. EndDialog keeps only the first result, prints it
 * and quits the loop.
 */
#include "cli/console_view.h"

#include "app/update_dlg.h"

CConsoleView::CConsoleView(CEventLoop& loop, CConsolePrinter& printer)
    : m_loop(loop), m_printer(printer) {}

void CConsoleView::Attach(CUpdateDlg& dlg) {
    m_pDlg.store(&dlg);
}

void CConsoleView::SetSaveAnswer(std::optional<std::string> path) {
    CMutexLock lock(m_mutex);
    m_saveAnswer = std::move(path);
}

std::optional<DialogResult> CConsoleView::Result() const {
    CMutexLock lock(m_mutex);
    return m_result;
}

void CConsoleView::Invalidate(const std::optional<ViewRect>&) {
    CUpdateDlg* dlg = m_pDlg.load();
    if (!dlg)
        return;
    // Holding the paint mutex across both reading and printing keeps the texts of concurrent
    // invalidations in order.
    CMutexLock lock(m_paintMutex);
    m_printer.ShowTexts(dlg->Status(), dlg->Info());
}

// The console has no button, counter, stopwatch display or cursor: their state shows in the
// texts.
void CConsoleView::SetWaitCursor(bool) {}
void CConsoleView::ShowUpdateButton(bool) {}
void CConsoleView::ShowCounter(bool) {}
void CConsoleView::SetCounterText(const std::string&) {}

void CConsoleView::SetProgressRange(int lo, int hi) {
    m_printer.ProgressRange(lo, hi);
}

void CConsoleView::SetProgressPos(int pos) {
    m_printer.Progress(pos);
}

MessageBoxResult CConsoleView::MessageBox(const std::string& text, MessageBoxKind kind) {
    m_printer.Message(text);
    // Questions are answered Yes and every other kind Ok, after the text has been printed.
    return kind == MessageBoxKind::Question ? MessageBoxResult::Yes : MessageBoxResult::Ok;
}

std::optional<std::string> CConsoleView::OpenFileDialog(const FileDialogRequest&) {
    return std::nullopt;
}

std::optional<std::string> CConsoleView::SaveFileDialog(const FileDialogRequest&) {
    // The flag is set even when the answer is nullopt, so SaveDialogAsked reports that a save was
    // attempted.
    m_bSaveAsked.store(true);
    CMutexLock lock(m_mutex);
    return m_saveAnswer;
}

void CConsoleView::SetOutcomeHandler(std::function<void(const RunOutcome&)> handler) {
    m_onOutcome = std::move(handler);
}

void CConsoleView::ShowOutcome(const RunOutcome& outcome) {
    // With no handler set, outcomes are dropped.
    if (m_onOutcome)
        m_onOutcome(outcome);
}

void CConsoleView::EndDialog(DialogResult result) {
    {
        CMutexLock lock(m_mutex);
        // A later EndDialog returns here without printing or quitting again.
        if (m_result)
            return;
        m_result = result;
    }
    // m_mutex is released before printing and quitting, so it is never held while the printer's
    // mutex is taken.
    m_printer.Closed(result);
    m_loop.Quit();
}
