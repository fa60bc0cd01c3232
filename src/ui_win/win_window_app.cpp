// The window front end on Windows (face/window_run.h): a GDI+ session around the window's
// whole life, the controller in the window, its loop pumped by the window's messages.
#include <cstdio>

#include "app/program_host.h"
#include "face/window_run.h"
#include "hid/report_trace.h"
#include "ui_win/win_update_window.h"

bool HasDisplay() {
    return true;  // a Windows session always has its desktop
}

int RunWindow(char* /*programPath*/, const WindowRun& run) {
    // Never destroyed: the process ends right after the dialog (see RunWindow's contract).
    auto* host = new CProgramHost(run.backends);
    if (!run.traceFile.empty() && !OpenReportTraceFile(run.traceFile)) {
        std::fprintf(stderr, "orvik-update: cannot open the trace file %s\n",
                     run.traceFile.c_str());
        return 2;
    }
    // Pixels are the screen's own at any scale: the window picks its pictures by the scale.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    OleInitialize(nullptr);  // drops and the file dialogs
    // Opened before the first GDI+ object and, like them, never closed: the process ends
    // right after the dialog (see RunWindow's contract), with workers that may still run.
    auto* gdiplus = new CGdiplusSession;
    if (!gdiplus->Ok()) {
        std::fprintf(stderr, "orvik-update: the window cannot start GDI+\n");
        return 1;
    }
    auto* window = new CWinUpdateWindow(host->Loop());
    if (!window->Create()) {
        std::fprintf(stderr, "orvik-update: the window cannot be created\n");
        return 1;
    }
    // The controller is left to end with the process (a job may still run).
    CUpdateDlg& dlg = host->StartController(*window);
    window->Attach(dlg);
    if (!host->HotplugStarted())
        std::fprintf(stderr, "orvik-update: device notifications are not available\n");
    if (!run.serverUrl.empty())
        dlg.SetServerUrl(run.serverUrl);

    // Shown first, so that the user sees the window while the start-up identifies the device.
    window->Show();
    dlg.OnInitDialog(run.updateFile);
    window->Kick();
    window->RunMessageLoop();

    const std::optional<DialogResult> result = window->Result();
    return result == DialogResult::Ok && dlg.UpdateCount() > 0 ? 0 : 1;
}
