// The --simulate=KEY=VALUE,... text: which simulated device the virtual bus gets.
#pragma once

#include <cstdint>
#include <optional>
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
};

struct SimulateParseResult {
    bool ok = false;
    std::string error;  // one line for the user when !ok
    SimulateOptions options;
};

// Parses "KEY=VALUE,KEY=VALUE"; an empty text gives the defaults. Keys: vid, pid (1..4 hex
// digits, optional 0x), family (3|5|6|7), mode (app|loader), ldrom (empty|loader), version
// (three 1..2-digit hex fields separated by points), latency (0..1000, optional "ms"),
// fault (none | noreply@N | badecho@N | status0@N | short@N | unplug@N, N >= 1), replug (the
// time after an unplug fault until the device is back), eventlag (the time between a change
// on the bus and its event); times 0..60000, optional "ms". An unknown key, a bad value or a
// key given twice is an error.
SimulateParseResult ParseSimulateOptions(const std::string& text);

// The device to attach: the parsed config with its ids, or `fileIds` where the keys name none
// (and SimDeviceConfig's own ids where neither has them).
SimDeviceConfig ResolveSimDevice(const SimulateOptions& sim, std::optional<UsbIds> fileIds);
