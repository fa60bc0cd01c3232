#include "cli/console_app.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "cli/console_printer.h"
#include "cli/console_view.h"
#include "cli/device_list.h"
#include "firmware/suf_file.h"
#include "hid/report_trace.h"
#include "online/download_check.h"
#include "platform/platform.h"

namespace {

constexpr int TIMER_CONSOLE_TIMEOUT = 902;  // --timeout, beside the controller's timers
constexpr int TIMEOUT_RECHECK_MS = 1000;    // a session still runs at the time-out: look again
// Once the image is written, the restarted device is waited for this much longer: its
// re-enumeration, the version display three seconds after its arrival and the automatic
// close three seconds after that.
constexpr int RESTART_WAIT_SECONDS = 30;

// Everything the controller's jobs may touch. Created once per process and never destroyed:
// the process ends with EndConsoleProcess while a job may still run.
struct ConsoleSession {
    CProgramHost* host;
    std::unique_ptr<CConsolePrinter> printer;
    std::unique_ptr<CConsoleView> view;
    CUpdateDlg* dlg;
    CEventLoop* loop;
};

ConsoleSession& MakeSession(const ConsoleBackends& backends) {
    // Kept where the process can still reach them (a run that returns, as in tests, leaves
    // its session behind on purpose, not lost).
    static auto* const sessions = new std::vector<ConsoleSession*>;
    auto* s = new ConsoleSession;
    sessions->push_back(s);
    s->host = new CProgramHost(ToProgramBackends(backends));
    s->loop = &s->host->Loop();
    s->printer = std::make_unique<CConsolePrinter>(stdout, isatty(STDOUT_FILENO) == 1);
    s->view = std::make_unique<CConsoleView>(*s->loop, *s->printer);
    s->dlg = &s->host->StartController(*s->view);
    s->view->Attach(*s->dlg);
    // Without notifications the loader's arrival is never seen; the road can still run when
    // the device is already attached in the form it needs, so only say so.
    if (!s->host->HotplugStarted())
        std::fprintf(stderr, "orvik-update: device notifications are not available\n");
    return *s;
}

// How a road that did not complete left the device: with its new image written whole, or not.
int IncompleteStatus(const CUpdateDlg& dlg) {
    return dlg.ApromWritten() ? EXIT_WRITTEN : EXIT_NOT_DONE;
}

// Why the controller did not take the file: what is wrong with it when the session would
// refuse it, else the device.
std::string WhyNotRequested(const CUpdateDlg& dlg, const std::string& path) {
    std::vector<uint8_t> file;
    if (ReadWholeFile(path, file) == FileReadError::None) {
        if (const std::optional<UsbIds> ids = ReadSufTargetIds(file)) {
            CDeviceUpdate device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0,
                                 CFG_ISP_PID1);
            const FileExpectation expect{.ids = *ids,
                                         .signatureChecked = SessionWillCheckSignature(device),
                                         .sha256 = std::nullopt};
            const FileFault fault = CheckFirmwareFile(file, expect);
            if (fault == FileFault::NoImage)
                return path + " holds no firmware image";
            if (fault != FileFault::None)
                return path + " is refused: " + FileFaultText(fault, file, expect);
        }
    }
    if (dlg.AccessDenied())
        return "this user may not open the device (see the message)";
    return "the device for " + path + " is not attached";
}

// A road the console runs on the controller. `start` runs first on the window thread; it
// begins the road and says how it goes on.
struct ConsoleRoad {
    ConsoleSession& s;
    // Ends the road with an exit status, printing `reason` on standard error when it is not
    // empty (the first end counts).
    std::function<void(int status, const std::string& reason)> end;
    // From now on the road waits for a completed update: it ends on the update road's
    // outcome, or at --timeout.
    std::function<void()> watch;
    // Receives the outcomes of the other runs (downloads).
    std::function<void(const RunOutcome&)> onOtherOutcome;
};

int RunRoad(const CliOptions& options, const ConsoleBackends& backends,
            const std::function<void(ConsoleRoad&)>& start) {
    ConsoleSession& s = MakeSession(backends);
    CEventLoop& loop = *s.loop;
    CUpdateDlg& dlg = *s.dlg;

    int endStatus = -1;
    std::string endReason;
    ConsoleRoad road{s, {}, {}, {}};
    road.end = [&](int status, const std::string& reason) {
        if (endStatus >= 0)
            return;
        endStatus = status;
        endReason = reason;
        loop.Quit();
    };
    road.watch = [&] { loop.SetTimer(TIMER_CONSOLE_TIMEOUT, options.timeoutSeconds * 1000); };

    // A completed road goes on to the automatic close ("closed: IDOK"); a road the window
    // would leave waiting for the user ends now. A written image whose device does not come
    // back is judged at --timeout, which allows it longer.
    s.view->SetOutcomeHandler([&](const RunOutcome& outcome) {
        if (outcome.run != RunKind::UpdateRoad) {
            if (road.onOtherOutcome)
                road.onOtherOutcome(outcome);
            return;
        }
        // A file the device is not found for may be a file that no device takes: say which.
        if (outcome.outcome == Outcome::DeviceNotAttached && !options.updateFile.empty())
            road.end(EXIT_NOT_DONE, WhyNotRequested(dlg, options.updateFile));
        else if (outcome.outcome == Outcome::Failed ||
                 outcome.outcome == Outcome::DeviceNotAttached)
            road.end(EXIT_NOT_DONE, outcome.reason);
    });

    bool restartWait = false;
    s.host->SetOwnTimers([&](int id) {
        if (id != TIMER_CONSOLE_TIMEOUT)
            return false;
        if (dlg.AnyWorkerRunning()) {
            loop.SetTimer(TIMER_CONSOLE_TIMEOUT, TIMEOUT_RECHECK_MS);
            return true;
        }
        // A written device is on its way back with the new firmware: cutting the road now
        // would report a finished update as a failure.
        if (dlg.ApromWritten() && !restartWait) {
            restartWait = true;
            std::fprintf(stderr,
                         "orvik-update: the image is written; waiting up to %d s more for "
                         "the restarted device\n",
                         RESTART_WAIT_SECONDS);
            loop.SetTimer(TIMER_CONSOLE_TIMEOUT, RESTART_WAIT_SECONDS * 1000);
            return true;
        }
        road.end(EXIT_NOT_DONE, restartWait
                                    ? "the image is written, but the restarted device was not seen "
                                      "within " +
                                          std::to_string(RESTART_WAIT_SECONDS) + " s more"
                                    : "no completed update after " +
                                          std::to_string(options.timeoutSeconds) + " s");
        return true;
    });

    loop.Post([&] { start(road); });
    loop.Run();
    s.printer->Finish();

    if (const std::optional<DialogResult> result = s.view->Result()) {
        if (*result == DialogResult::Ok && dlg.UpdateCount() > 0)
            return EXIT_UPDATED;
        return IncompleteStatus(dlg);
    }
    if (endStatus < 0) {
        endStatus = EXIT_NOT_DONE;
        endReason = "the update stopped";
    }
    if (!endReason.empty())
        std::fprintf(stderr, "orvik-update: %s\n", endReason.c_str());
    return endStatus == EXIT_NOT_DONE ? IncompleteStatus(dlg) : endStatus;
}

int RunUpdate(const CliOptions& options, const ConsoleBackends& backends) {
    return RunRoad(options, backends, [&](ConsoleRoad& road) {
        road.s.dlg->OnInitDialog(options.updateFile);
        road.watch();
    });
}

std::string PackedVersionText(uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "Ver %X.%X%X", v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
    return text;
}

// What the check found, as the console prints it. True when there is a firmware to download.
bool PrintOnlineCheck(const CUpdateDlg::OnlineCheck& check, bool force) {
    const InfoScan& scan = check.scan;
    const UsbIds ids = check.device;
    const std::string model = ModelName(FindModelIndex(ids.vid, ids.pid));
    if (scan.bMatched && !force) {
        const uint32_t d = scan.dwDeviceVersion;
        const uint8_t bytes[3] = {static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 8),
                                  static_cast<uint8_t>(d)};
        std::printf("device: %s\n", FormatVersionText(ids.vid, ids.pid, bytes).c_str());
    } else {
        std::printf("device: %s\n", model.c_str());
    }
    if (!scan.bMatched) {
        std::printf("offered: nothing for this device\nnewer: no\n");
        std::fflush(stdout);
        return false;
    }
    const size_t slash = scan.strDownloadFile.rfind('/');
    std::printf("offered: %s (%s)\n", PackedVersionText(scan.dwInfoVersion).c_str(),
                scan.strDownloadFile.substr(slash + 1).c_str());
    std::printf("newer: %s\n", force ? "not compared (--force)" : scan.bNewFirmware ? "yes" : "no");
    std::fflush(stdout);
    return scan.bNewFirmware != 0;
}

int RunOnline(const CliOptions& options, const ConsoleBackends& backends) {
    return RunRoad(options, backends, [&](ConsoleRoad& road) {
        CUpdateDlg& dlg = *road.s.dlg;
        if (!options.serverUrl.empty())
            dlg.SetServerUrl(options.serverUrl);
        dlg.SetSkipVersionCheck(options.force);
        bool checked = false;
        road.onOtherOutcome = [&road, &dlg, &options, checked](const RunOutcome& outcome) mutable {
            // The window stays quiet about a failed download; the console says what failed.
            if (outcome.outcome != Outcome::Completed) {
                road.end(EXIT_NOT_DONE, outcome.reason);
                return;
            }
            if (checked)
                return;  // the download was applied: the update road goes on
            checked = true;
            road.s.printer->Finish();
            const CUpdateDlg::OnlineCheck check = dlg.LastOnlineCheck();
            const bool newer = PrintOnlineCheck(check, options.force);
            if (!options.download) {
                road.end(EXIT_UPDATED, "");
                return;
            }
            // Without a match there is no file to fetch, whatever --force says.
            if (!check.scan.bMatched) {
                road.end(EXIT_NOT_DONE, TEXT_NOTHING_OFFERED);
                return;
            }
            if (!newer) {
                road.end(EXIT_NOT_DONE, "nothing to download (--force downloads all the same)");
                return;
            }
            dlg.OnCommand(ID_FWDOWNLOAD);
            road.watch();
        };
        dlg.OnInitDialog("");
        dlg.OnCommand(ID_FWINFODOWNLAD);
    });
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
    s.view->SetOutcomeHandler([&loop](const RunOutcome& outcome) {
        if (outcome.run == RunKind::Dump)
            loop.Quit();
    });

    UsbIds ids{0, 0};
    // The engineering road: the edits are typed, then the ApromCheck button is pressed.
    loop.Post([&] {
        dlg.OnInitDialog("");
        if (options.dumpVid)
            dlg.OnEditChange(IDC_EDIT_VID, *options.dumpVid);
        if (options.dumpPid)
            dlg.OnEditChange(IDC_EDIT_PID, *options.dumpPid);
        ids = UsbIds{dlg.TargetVid(), dlg.TargetPid()};
        dlg.OnCommand(ID_APROM_CHECK);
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
    if (!dump.devicePresent) {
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
    if (options.updateFile.empty()) {
        error = "no update file given";
        return false;
    }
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
    SetHidBackend(backends.hid);  // the device list runs without a controller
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
        case CliCommand::Online:
            return RunOnline(options, backends);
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
