// The image both ISP benchmarks program: the largest the default family takes, with bytes
// that repeat nowhere (the simulated loader stores and echoes every byte).
#pragma once

#include <cstdint>
#include <vector>

constexpr uint32_t kFullImageBytes = 0x1F000;

inline std::vector<uint8_t> FullImage() {
    std::vector<uint8_t> image(kFullImageBytes);
    uint32_t s = 0x9E3779B9u;
    for (auto& b : image) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    return image;
}
