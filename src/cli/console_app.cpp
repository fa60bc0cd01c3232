#include "cli/console_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "cli/console_printer.h"
#include "cli/console_view.h"
#include "cli/device_list.h"
#include "firmware/suf_file.h"
#include "hid/hid_io.h"
#include "hid/report_trace.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"

namespace {

// The console's own timers, beside the controller's 101..104.
constexpr int TIMER_CONSOLE_WATCH = 901;  // looks for a road that waits for the user
constexpr int CONSOLE_WATCH_PERIOD_MS = 100;
constexpr int TIMER_CONSOLE_TIMEOUT = 902;  // --timeout
constexpr int TIMEOUT_RECHECK_MS = 1000;    // a session still runs at the time-out: look again
// Once the image is written, the restarted device is waited for this much longer: its
// re-enumeration, the version display three seconds after its arrival and the automatic
// close three seconds after that.
constexpr int RESTART_WAIT_SECONDS = 30;

// Everything the controller's workers may touch. Created once per process and never
// destroyed: the process ends with EndConsoleProcess while a worker may still run.
struct ConsoleSession {
    std::unique_ptr<CEventLoop> loop;
    std::unique_ptr<CConsolePrinter> printer;
    std::unique_ptr<CConsoleView> view;
    std::unique_ptr<CUpdateDlg> dlg;
};

ConsoleSession& MakeSession(const ConsoleBackends& backends) {
    auto* s = new ConsoleSession;
    if (backends.virtualClock)
        s->loop = std::make_unique<CEventLoop>(*backends.virtualClock);
    else
        s->loop = std::make_unique<CEventLoop>(Clock());
    s->printer = std::make_unique<CConsolePrinter>(stdout, isatty(STDOUT_FILENO) == 1);
    s->view = std::make_unique<CConsoleView>(*s->loop, *s->printer);
    s->dlg = std::make_unique<CUpdateDlg>(*s->view);
    s->view->Attach(*s->dlg);
    return *s;
}

// Scheduled bus events (re-enumeration after a boot switch) happen on the loop in virtual
// time and on the bus's own thread in real time; device events reach the controller on the
// loop's thread either way.
void ConnectDevices(ConsoleSession& s, const ConsoleBackends& backends) {
    CEventLoop& loop = *s.loop;
    CUpdateDlg& dlg = *s.dlg;
    if (loop.IsVirtualTime()) {
        loop.SetBusyPredicate([&dlg] { return dlg.AnyWorkerRunning(); });
        if (CVirtualBus* bus = backends.bus)
            loop.AddWakeSource([bus] { return bus->NextEventTime(); }, [bus] { bus->Pump(); });
    } else if (backends.bus) {
        backends.bus->StartRealtimePump();
    }
    if (backends.hotplug) {
        const bool started = backends.hotplug->Start([&loop, &dlg](const HotplugEvent& ev) {
            loop.Post([&dlg, ev] { dlg.OnDeviceChange(ev); });
        });
        // Without notifications the loader's arrival is never seen; the road can still run
        // when the device is already attached in the form it needs, so only say so.
        if (!started)
            std::fprintf(stderr, "orvik-update: device notifications are not available\n");
    }
}

// The road waits for the user where the window would: a session failed, nothing will start
// another one (no timer 101), and the loader is attached, so no arrival will arm it either.
bool WaitsAfterFailedSession(const CEventLoop& loop, const CUpdateDlg& dlg) {
    return dlg.UpdateRequested() && !dlg.UpdateSucceeded() && dlg.LoaderReady() &&
           !dlg.AnyWorkerRunning() && !loop.IsTimerArmed(TIMER_AUTOSTART);
}

// How a road that did not complete left the device: with its new image written whole, or not.
int IncompleteStatus(const CUpdateDlg& dlg) {
    return dlg.ApromWritten() ? EXIT_WRITTEN : EXIT_NOT_DONE;
}

int RunUpdate(const CliOptions& options, const ConsoleBackends& backends) {
    ConsoleSession& s = MakeSession(backends);
    CEventLoop& loop = *s.loop;
    CUpdateDlg& dlg = *s.dlg;

    // The console ends a road the window would leave waiting for the user.
    bool ended = false;
    bool restartWait = false;
    std::string endReason;
    auto endRoad = [&](const std::string& reason) {
        if (ended)
            return;
        ended = true;
        endReason = reason;
        loop.Quit();
    };

    loop.SetTimerHandler([&](int id) {
        if (id == TIMER_CONSOLE_WATCH) {
            if (!WaitsAfterFailedSession(loop, dlg))
                return;
            // What the last worker handed to the window thread was posted before it ended;
            // judge after it has run.
            loop.Post([&] {
                if (WaitsAfterFailedSession(loop, dlg))
                    endRoad("the update did not succeed");
            });
            return;
        }
        if (id == TIMER_CONSOLE_TIMEOUT) {
            if (dlg.AnyWorkerRunning()) {
                loop.SetTimer(TIMER_CONSOLE_TIMEOUT, TIMEOUT_RECHECK_MS);
                return;
            }
            // A written device is on its way back with the new firmware: cutting the road
            // now would report a finished update as a failure.
            if (dlg.ApromWritten() && !restartWait) {
                restartWait = true;
                std::fprintf(stderr,
                             "orvik-update: the image is written; waiting up to %d s more for "
                             "the restarted device\n",
                             RESTART_WAIT_SECONDS);
                loop.SetTimer(TIMER_CONSOLE_TIMEOUT, RESTART_WAIT_SECONDS * 1000);
                return;
            }
            endRoad(restartWait ? "the image is written, but the restarted device was not seen "
                                  "within " +
                                      std::to_string(RESTART_WAIT_SECONDS) + " s more"
                                : "no completed update after " +
                                      std::to_string(options.timeoutSeconds) + " s");
            return;
        }
        dlg.OnTimer(id);
    });
    ConnectDevices(s, backends);

    loop.Post([&] {
        dlg.OnInitDialog(options.updateFile);
        if (!dlg.UpdateRequested()) {
            std::vector<uint8_t> file;
            const bool noImage = ReadWholeFile(options.updateFile, file) == FileReadError::None &&
                                 !SufHasImage(file);
            endRoad(noImage ? options.updateFile + " holds no firmware image"
                            : "the device for " + options.updateFile + " is not attached");
            return;
        }
        loop.SetTimer(TIMER_CONSOLE_WATCH, CONSOLE_WATCH_PERIOD_MS);
        loop.SetTimer(TIMER_CONSOLE_TIMEOUT, options.timeoutSeconds * 1000);
    });
    loop.Run();
    s.printer->Finish();

    if (const std::optional<DialogResult> result = s.view->Result()) {
        if (*result == DialogResult::Ok && dlg.UpdateCount() > 0)
            return EXIT_UPDATED;
        return IncompleteStatus(dlg);
    }
    std::fprintf(stderr, "orvik-update: %s\n",
                 endReason.empty() ? "the update stopped" : endReason.c_str());
    return IncompleteStatus(dlg);
}

uint32_t DumpBytesFor(uint16_t pid) {
    if (pid == DUMP_FIRST_PID)
        return DUMP_FIRST_BYTES;
    if (pid == DUMP_SECOND_PID)
        return DUMP_SECOND_BYTES;
    return DUMP_OTHER_BYTES;
}

int RunDump(const CliOptions& options, const ConsoleBackends& backends) {
    ConsoleSession& s = MakeSession(backends);
    CEventLoop& loop = *s.loop;
    CUpdateDlg& dlg = *s.dlg;
    s.view->SetSaveAnswer(options.dumpFile);
    loop.SetTimerHandler([&dlg](int id) { dlg.OnTimer(id); });

    bool present = false;
    UsbIds ids{0, 0};
    // The engineering road: the edits are typed, then the ApromCheck button is pressed.
    loop.Post([&] {
        dlg.OnInitDialog("");
        if (options.dumpVid)
            dlg.OnEditChange(IDC_EDIT_VID, *options.dumpVid);
        if (options.dumpPid)
            dlg.OnEditChange(IDC_EDIT_PID, *options.dumpPid);
        ids = UsbIds{dlg.TargetVid(), dlg.TargetPid()};
        present = IsDevicePresent(ids) != 0;
        dlg.OnCommand(ID_APROM_CHECK);
        loop.Quit();
    });
    loop.Run();
    s.printer->Finish();

    const CUpdateDlg::DumpRecord dump = dlg.LastDump();
    if (!dump.saved) {
        std::fprintf(stderr, "orvik-update: could not write %s\n", options.dumpFile.c_str());
        return EXIT_NOT_DONE;
    }
    std::printf("saved: %s (%u bytes from %04X:%04X)\n", options.dumpFile.c_str(),
                DumpBytesFor(ids.pid), ids.vid, ids.pid);
    // The window saves the dump all the same; the console says what it lacks.
    if (!present) {
        std::fprintf(stderr, "orvik-update: no device %04X:%04X is attached; the dump is zeros\n",
                     ids.vid, ids.pid);
        return EXIT_NOT_DONE;
    }
    if (dump.failedReads != 0) {
        std::fprintf(stderr,
                     "orvik-update: %u of %u reads failed; their bytes in %s are zeros, not "
                     "flash\n",
                     dump.failedReads, dump.reads, options.dumpFile.c_str());
        return EXIT_NOT_DONE;
    }
    return EXIT_UPDATED;
}

int RunList(const ConsoleBackends&) {
    CDeviceUpdate device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);
    ListKnownDevices(device, stdout);
    return EXIT_UPDATED;
}

}  // namespace

bool CheckUpdateFile(const CliOptions& options, std::string& error) {
    if (options.command != CliCommand::Update)
        return true;
    std::vector<uint8_t> bytes;
    switch (ReadWholeFile(options.updateFile, bytes)) {
        case FileReadError::None:
            return true;
        case FileReadError::IsDirectory:
            error = options.updateFile + " is a directory, not an update file";
            return false;
        case FileReadError::TooLarge:
            error = options.updateFile + " is too large for an update file";
            return false;
        case FileReadError::CannotOpen:
        case FileReadError::ReadFailed:
            break;
    }
    error = "cannot read " + options.updateFile;
    return false;
}

int RunConsole(const CliOptions& options, const ConsoleBackends& backends) {
    SetHidBackend(backends.hid);
    if (!options.traceFile.empty() && !OpenReportTraceFile(options.traceFile)) {
        std::fprintf(stderr, "orvik-update: cannot open the trace file %s\n",
                     options.traceFile.c_str());
        return EXIT_BAD_USAGE;
    }
    switch (options.command) {
        case CliCommand::List:
            return RunList(backends);
        case CliCommand::Dump:
            return RunDump(options, backends);
        case CliCommand::Update:
            return RunUpdate(options, backends);
        case CliCommand::Version:
        case CliCommand::Help:
            break;
    }
    return EXIT_BAD_USAGE;
}

void EndConsoleProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    CloseReportTrace();
    std::_Exit(status);
}
