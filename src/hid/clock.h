// The clock lives below hid/ (clock/clock.h); this name stays for the transport's files.
#pragma once

#include "clock/clock.h"
