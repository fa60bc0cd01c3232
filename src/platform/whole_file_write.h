// What the platforms' WriteWholeFile share: the bytes go out through the file write call.
#pragma once

#include <cstdint>
#include <span>

#include "platform/platform.h"

// Every byte through the call SetFileWriteCall put in place (SystemFileWrite by default),
// continuing short writes; false on the first failed or empty one.
bool WriteAllBytes(FileWriteTarget file, std::span<const uint8_t> bytes);
