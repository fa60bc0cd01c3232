// --list: the attached interfaces of known devices (the device table and the four loader
// identities), one block per device: ids, what it is, its mode and, for an application, the
// version it reports.
#pragma once

#include <cstdio>

#include "isp/device_update.h"

// Uses the process-wide HID backend. `device` performs the version exchanges (its current
// ids are changed). Returns the number of known devices listed.
int ListKnownDevices(CDeviceUpdate& device, std::FILE* out);
