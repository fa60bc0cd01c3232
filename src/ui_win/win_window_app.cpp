// The window front end on Windows (face/window_run.h): a GDI+ session around the window's
// whole life, the controller in the window, its loop pumped by the window's messages.
#include <cstdio>
#include <memory>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "face/window_loop.h"
#include "hid/hid_backend.h"
#include "hid/hotplug.h"
#include "hid/report_trace.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "ui_win/win_update_window.h"

bool HasDisplay() {
    return true;  // a Windows session always has its desktop
}

int RunWindow(char* /*programPath*/, const WindowRun& run) {
    SetHidBackend(run.hid);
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
    auto* loop = run.virtualClock ? new CEventLoop(*run.virtualClock) : new CEventLoop(Clock());
    auto* window = new CWinUpdateWindow(*loop);
    if (!window->Create()) {
        std::fprintf(stderr, "orvik-update: the window cannot be created\n");
        return 1;
    }
    auto dlg = std::make_unique<CUpdateDlg>(*window);
    window->Attach(*dlg);
    WireControllerLoop(*loop, *dlg, run, [window] { window->Kick(); });

    // Shown first, so that the user sees the window while the start-up identifies the device.
    window->Show();
    dlg->OnInitDialog(run.updateFile);
    window->Kick();
    window->RunMessageLoop();

    const std::optional<DialogResult> result = window->Result();
    const bool updated = result == DialogResult::Ok && dlg->UpdateCount() > 0;
    // The controller is left to end with the process (a session may still run).
    dlg.release();
    return updated ? 0 : 1;
}
