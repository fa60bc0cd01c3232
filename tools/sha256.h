// SHA-256 of a byte string, as lower-case hex: how orvik-devsim reports what its flash holds,
// so that a test compares it with the image's digest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

std::string Sha256Hex(std::span<const uint8_t> data);
