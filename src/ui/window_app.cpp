#include "ui/window_app.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "app/program_host.h"
#include "hid/report_trace.h"
#include "ui/update_window.h"

bool HasDisplay() {
#ifdef _WIN32
    return true;  // a Windows session always has its desktop
#else
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && value[0] != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

namespace {

void ShowAndWaitUntilExposed(QWidget& window) {
    window.show();
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() &&
           !(window.windowHandle() && window.windowHandle()->isExposed())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
}

}  // namespace

void StartWhenShown(CUpdateWindow& window, CUpdateDlg& dlg, const std::string& updateFile) {
    // The window is on the screen and painted before the start-up asks the device anything
    // (the identification runs on the device worker and its result comes through the loop),
    // so a person sees it at once whatever the device does.
    ShowAndWaitUntilExposed(window);
    window.repaint();
    dlg.OnInitDialog(updateFile);
    window.HoldLoop(false);
}

int RunWindow(char* programPath, const WindowRun& run) {
    // Never destroyed: the process ends right after the dialog (see RunWindow's contract).
    auto* host = new CProgramHost(run.backends);
    if (!run.traceFile.empty() && !OpenReportTraceFile(run.traceFile)) {
        std::fprintf(stderr, "orvik-update: cannot open the trace file %s\n",
                     run.traceFile.c_str());
        return 2;
    }
    // Qt keeps references to argc and argv for the life of the application; the program's
    // own arguments are not Qt's.
    static int qtArgc = 1;
    static char* qtArgv[] = {programPath, nullptr};
    auto* app = new QApplication(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName("orvik-update");

    auto* window = new CUpdateWindow(host->Loop());
    window->HoldLoop(true);
    // Closing the window ends the program without waiting for a running job: the controller
    // is left to end with the process. A job whose box waits for a person does not hold
    // virtual time (--fast): the device's return and the timers come meanwhile, as in real
    // time.
    CUpdateDlg& dlg =
        host->StartController(*window, [window] { return window->WorkerWaitsForUser(); });
    window->Attach(dlg);
    window->SetOnEnded([] { QCoreApplication::exit(0); });
    if (!host->HotplugStarted())
        std::fprintf(stderr, "orvik-update: device notifications are not available\n");

    window->PlaceOnWorkArea();
    window->SetIdleHint(run.updateFile.empty());
    if (!run.serverUrl.empty())
        dlg.SetServerUrl(run.serverUrl);
    window->ShowEngineeringIds();
    StartWhenShown(*window, dlg, run.updateFile);
    app->exec();

    const std::optional<DialogResult> result = window->Result();
    return result == DialogResult::Ok && dlg.UpdateCount() > 0 ? 0 : 1;
}
