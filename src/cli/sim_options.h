// The --simulate=KEY=VALUE,... text: which simulated device the virtual bus gets.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "hid/sim/virtual_bus.h"

struct SimulateOptions {
    // Everything but the ids comes from the keys (or the defaults of SimDeviceConfig, with
    // the console's 2 ms latency).
    SimDeviceConfig config;
    // The application's ids when given; otherwise the update file's target ids are used.
    std::optional<uint16_t> vid;
    std::optional<uint16_t> pid;
    // Delay of the bus's hot-plug events (eventlag).
    int eventDelayMs = 0;
    // state=FILE: the device outlives the run in this file.
    std::string stateFile;
    // The keys given, by name.
    std::set<std::string> given;
};

struct SimulateParseResult {
    bool ok = false;
    std::string error;  // one line for the user when !ok
    SimulateOptions options;
};

// Parses "KEY=VALUE,KEY=VALUE"; an empty text gives the defaults. Keys: vid, pid (1..4 hex
// digits, optional 0x), family (3|5|6|7), mode (app|loader), ldrom (empty|loader), version
// (three 1..2-digit hex fields separated by points), latency (0..1000, optional "ms"),
// fault (none | noreply@N | badecho@N | status0@N | short@N | unplug@N | powercut@N |
// kill@N, N >= 1), replug (the time after an unplug fault or a power cut until the device is
// back, or "never"), eventlag (the time between a change on the bus and its event); times
// 0..60000, optional "ms"; seed (0..4294967295, how a power cut tears flash), state (a file).
// An unknown key, a bad value or a key given twice is an error.
SimulateParseResult ParseSimulateOptions(const std::string& text);

// With state=FILE: the device that FILE holds, when it exists. The keys that describe a device
// (vid, pid, family, mode, ldrom, version) must then agree with it; those of the run (latency,
// fault, replug, eventlag, seed) apply as given. When FILE does not exist, `config` describes
// the device and FILE is created. From then on every change of flash is written to FILE.
// Without state=FILE, nothing changes. False with a one-line reason.
bool AttachSimState(const SimulateOptions& sim, SimDeviceConfig& config, std::string& error);

// The device to attach: the parsed config with its ids, or `fileIds` where the keys name none
// (and SimDeviceConfig's own ids where neither has them).
SimDeviceConfig ResolveSimDevice(const SimulateOptions& sim, std::optional<UsbIds> fileIds);
