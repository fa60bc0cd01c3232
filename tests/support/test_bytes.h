// Test bytes shared by the file tests: a recognisable image, and the sentinel a refused call
// must leave in place.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> PlainImage(uint32_t length) {
    std::vector<uint8_t> image(length);
    for (uint32_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return image;
}

inline const std::vector<uint8_t> PREVIOUS_IMAGE = {0xDE, 0xAD, 0xBE, 0xEF};
