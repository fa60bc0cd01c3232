// Loader images carried by the program (resource type "LDROM").
#pragma once

#include <cstdint>
#include <span>

// The image with this resource id, or an empty span when the program carries none.
// The bytes live for the whole process.
std::span<const uint8_t> FindLdromImage(int id);
