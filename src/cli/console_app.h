// The console front end: runs one parsed command line on the controller, with the real HID
// backend or the virtual bus, and returns the exit status.
#pragma once

#include <string>

#include "app/program_host.h"
#include "cli/cli_args.h"
#include "hid/hid_backend.h"
#include "hid/hotplug.h"

class CVirtualBus;
class CVirtualClock;

inline constexpr int EXIT_UPDATED = 0;    // the road ended with a completed update
inline constexpr int EXIT_NOT_DONE = 1;   // it ended otherwise, without the image written
inline constexpr int EXIT_BAD_USAGE = 2;  // bad arguments or an unreadable file
// The whole image was written, but the restarted device was not seen with its new firmware
// within the bound.
inline constexpr int EXIT_WRITTEN = 3;

// The backends a run uses. Not owned: they live until the process ends.
struct ConsoleBackends {
    IHidBackend* hid = nullptr;
    IHotplugSource* hotplug = nullptr;
    CVirtualBus* bus = nullptr;             // --simulate: its events are pumped by the run
    CVirtualClock* virtualClock = nullptr;  // --fast: installed with SetClock
};

// What the composition root needs of them.
ProgramBackends ToProgramBackends(const ConsoleBackends& backends);

// The update file must be a readable regular file before anything starts. False with a
// message for the user otherwise (and for commands without a file: true).
bool CheckUpdateFile(const CliOptions& options, std::string& error);

// --simulate: a virtual bus with one device; its ids default to the update file's target
// (the file was checked). With --fast, a virtual clock is installed first. False with a
// message for a bad --simulate text.
bool MakeSimulatedBackends(const CliOptions& options, ConsoleBackends& backends,
                           std::string& error);
// The machine's HID devices through the platform's backend (hidraw nodes and the udev
// monitor on Linux, SetupAPI and device notifications on Windows). Creating them cannot
// fail (true); a source that cannot start is reported when the road starts it.
bool MakeSystemBackends(ConsoleBackends& backends, std::string& error);

// Runs `options` (List, Dump or Update) on `backends`. Objects the controller's workers may
// still use are left alive on return: the caller must end the process with
// EndConsoleProcess, never by returning from main (see CUpdateDlg's lifetime contract).
int RunConsole(const CliOptions& options, const ConsoleBackends& backends);

// Flushes the standard streams and the report trace, then ends the process at once without
// running destructors, so no worker outlives the objects it uses.
[[noreturn]] void EndConsoleProcess(int status);
