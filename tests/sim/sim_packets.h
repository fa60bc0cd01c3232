// Hand-built ISP packets for the tests of the simulated devices.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

using Packet = std::array<uint8_t, 64>;

inline constexpr uint8_t GET_VERSION = 0xF0;
inline constexpr uint8_t ERASE = 0xF1;
inline constexpr uint8_t WRITE = 0xF2;
inline constexpr uint8_t READ = 0xF3;
inline constexpr uint8_t SWITCH_BOOT = 0xF4;

// Stores v little-endian in bytes at..at+3, so 0x10000000 at 4 gives 00 00 00 10 in bytes 4 to 7;
// callers keep at no higher than 60.
inline void Put32(Packet& p, int at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline Packet VersionPacket() {
    Packet p{};
    p[0] = GET_VERSION;
    return p;
}

// Byte 0 is the command, byte 1 the length, byte 2 the mode and bytes 4 to 7 the address; byte 3
// stays zero.
inline Packet ReadPacket(uint8_t mode, uint8_t length, uint32_t address) {
    Packet p{};
    p[0] = READ;
    p[1] = length;
    p[2] = mode;
    Put32(p, 4, address);
    return p;
}

// The area goes in byte 1, the byte count at 4 and the base at 8.
inline Packet ErasePacket(uint8_t area, uint32_t count, uint32_t base) {
    Packet p{};
    p[0] = ERASE;
    p[1] = area;
    Put32(p, 4, count);
    Put32(p, 8, base);
    return p;
}

// Data starts at byte 8, so at most 56 bytes fit; byte 1 keeps only the low byte of the size.
inline Packet WritePacket(uint8_t mode, uint32_t address, std::span<const uint8_t> data) {
    Packet p{};
    p[0] = WRITE;
    p[1] = static_cast<uint8_t>(data.size());
    p[2] = mode;
    Put32(p, 4, address);
    std::copy(data.begin(), data.end(), p.begin() + 8);
    return p;
}

inline Packet SwitchBootPacket() {
    Packet p{};
    p[0] = SWITCH_BOOT;
    p[1] = 1;
    return p;
}

// Byte i is seed + 7i modulo 256: seed 0x11 gives 0x11, 0x18, 0x1F, so neighbouring bytes always
// differ.
inline std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}
