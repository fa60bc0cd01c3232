/*
 * Builds the backends a console run uses: either a virtual bus with one simulated device,
 * optionally on a virtual clock, or the platform's HID backend and hotplug source. Objects are
 * created with new and handed out as plain pointers in ConsoleBackends; the simulated bus fills
 * the hid, hotplug and bus slots at once.
 */
#include <vector>

#include "cli/console_app.h"
#include "cli/sim_options.h"
#include "firmware/suf_file.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "hid/system_hid.h"

// The backends live until the process ends (EndConsoleProcess): workers may use them to the
// last moment, so they are deliberately never destroyed.

bool MakeSimulatedBackends(const CliOptions& options, ConsoleBackends& backends,
                           std::string& error) {
    const SimulateParseResult parsed = ParseSimulateOptions(options.simulateArg);
    if (!parsed.ok) {
        error = parsed.error;
        return false;
    }
    // Only an update run has a file; an unreadable file leaves the ids empty, so ResolveSimDevice
    // falls back to the --simulate options.
    std::optional<UsbIds> fileIds;
    if (options.command == CliCommand::Update) {
        std::vector<uint8_t> file;
        if (ReadWholeFile(options.updateFile, file) == FileReadError::None)
            fileIds = ReadSufTargetIds(file);
    }
    // The virtual clock must be installed before the bus is built, since the bus takes Clock() at
    // construction and would otherwise run on the real clock.
    if (options.fast) {
        auto* clock = new CVirtualClock();
        SetClock(clock);
        backends.virtualClock = clock;
    }
    SimDeviceConfig device = ResolveSimDevice(parsed.options, fileIds);
    if (!AttachSimState(parsed.options, device, error))
        return false;
    auto* bus = new CVirtualBus(Clock());
    bus->SetEventDelayMs(parsed.options.eventDelayMs);
    bus->AddDevice(device);
    backends.bus = bus;
    backends.hid = bus;
    backends.hotplug = bus;
    return true;
}

bool MakeSystemBackends(ConsoleBackends& backends, std::string&) {
    const SystemHid system = MakeSystemHid();
    backends.hid = system.hid;
    backends.hotplug = system.hotplug;
    return true;
}
