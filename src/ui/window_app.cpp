#include "ui/window_app.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "face/window_loop.h"
#include "hid/hid_backend.h"
#include "hid/hotplug.h"
#include "hid/report_trace.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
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

int RunWindow(char* programPath, const WindowRun& run) {
    SetHidBackend(run.hid);
    if (!run.traceFile.empty() && !OpenReportTraceFile(run.traceFile)) {
        std::fprintf(stderr, "orvik-update: cannot open the trace file %s\n",
                     run.traceFile.c_str());
        return 2;
    }
    // Qt keeps references to argc and argv for the life of the application; the program's
    // own arguments are not Qt's.
    static int qtArgc = 1;
    static char* qtArgv[] = {programPath, nullptr};
    // Never destroyed: the process ends right after the dialog (see RunWindow's contract).
    auto* app = new QApplication(qtArgc, qtArgv);
    QGuiApplication::setDesktopFileName("orvik-update");

    auto* loop = run.virtualClock ? new CEventLoop(*run.virtualClock) : new CEventLoop(Clock());
    auto* window = new CUpdateWindow(*loop);
    auto dlg = std::make_unique<CUpdateDlg>(*window);
    window->Attach(*dlg);
    window->SetOnEnded([] { QCoreApplication::exit(0); });
    // The controller outlives this function (see the end): the handlers hold it, not `dlg`.
    WireControllerLoop(*loop, *dlg, run, [window] { window->Kick(); });

    // The start-up runs before the window is first shown, identification included. Only
    // for test pictures is the window on the screen first, so that the first one shows it.
    window->PlaceOnWorkArea();
    if (window->TakesShots())
        ShowAndWaitUntilExposed(*window);
    dlg->OnInitDialog(run.updateFile);
    window->ShowEngineeringIds();
    window->show();
    window->Kick();
    app->exec();

    const std::optional<DialogResult> result = window->Result();
    const bool updated = result == DialogResult::Ok && dlg->UpdateCount() > 0;
    // Closing the window ends the program without waiting for a running session: the
    // controller is left to end with the process.
    dlg.release();
    return updated ? 0 : 1;
}
