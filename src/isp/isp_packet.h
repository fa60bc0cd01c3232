// The loader's request and reply layouts. Built and read with explicit little-endian
// helpers; never sent as a packed struct.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr uint8_t ISP_CMD_GET_VERSION = 0xF0;
inline constexpr uint8_t ISP_CMD_ERASE = 0xF1;
inline constexpr uint8_t ISP_CMD_WRITE = 0xF2;
inline constexpr uint8_t ISP_CMD_READ = 0xF3;
inline constexpr uint8_t ISP_CMD_SWITCH_BOOT = 0xF4;

inline constexpr uint8_t ISP_AREA_LDROM = 1;  // erase length field
inline constexpr uint8_t ISP_AREA_APROM = 2;
inline constexpr uint8_t ISP_MODE_APP = 1;           // reads and writes to the application
inline constexpr uint8_t ISP_MODE_LOADER_WRITE = 2;  // writes to a loader
inline constexpr uint8_t ISP_MODE_LOADER_READ = 3;   // reads from a loader

inline constexpr int ISP_PACKET_LEN = 64;
inline constexpr int ISP_MAX_DATA = 56;  // data bytes behind the 8-byte head
inline constexpr uint32_t ISP_BASE_HIGH = 0x10000000;

// 64-byte request: command, length, mode, reserved, address (LE32 at 4), then either the
// erase base (LE32 at 8) or up to 56 data bytes from offset 8.
struct ISP_PACKET {
    std::array<uint8_t, ISP_PACKET_LEN> bytes{};

    uint8_t command() const { return bytes[0]; }
    uint8_t length() const { return bytes[1]; }
    uint8_t mode() const { return bytes[2]; }
    uint32_t address() const { return GetLe32(4); }
    uint32_t base() const { return GetLe32(8); }
    // The data bytes the length field names, at most the 56 the packet holds.
    std::span<const uint8_t> data() const {
        return std::span(bytes).subspan(8, std::min<std::size_t>(length(), ISP_MAX_DATA));
    }

    void SetCommand(uint8_t c) { bytes[0] = c; }
    void SetLength(uint8_t n) { bytes[1] = n; }
    void SetMode(uint8_t m) { bytes[2] = m; }
    void SetAddress(uint32_t a) { PutLe32(4, a); }
    void SetBase(uint32_t b) { PutLe32(8, b); }
    // Copies data.size() (<= 56) bytes to offset 8 and sets the length field to match.
    void SetData(std::span<const uint8_t> data);

    uint32_t GetLe32(int at) const {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
    void PutLe32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// 64-byte reply: command echo, status (or first version byte), then data from offset 2.
struct ISP_REPLY {
    std::array<uint8_t, ISP_PACKET_LEN> bytes{};
    uint8_t command() const { return bytes[0]; }
    uint8_t status() const { return bytes[1]; }
    // The first n data bytes, at most the 62 the reply holds (none for a negative n).
    std::span<const uint8_t> data(int n) const {
        return std::span(bytes).subspan(
            2, static_cast<std::size_t>(std::clamp(n, 0, ISP_PACKET_LEN - 2)));
    }
};

// Builders for each packet the program sends (all other bytes 0).
ISP_PACKET MakeVersionPacket();
ISP_PACKET MakeErasePacket(uint8_t area, uint32_t byteCount, uint32_t base);
ISP_PACKET MakeReadPacket(uint8_t mode, uint8_t length, uint32_t address);
ISP_PACKET MakeSwitchBootPacket();

// Identity word: low 16 bits PID, high 16 bits VID, stored little-endian (PID first).
inline uint32_t ReadLe32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t IdentityVid(uint32_t word) {
    return static_cast<uint16_t>(word >> 16);
}
inline uint16_t IdentityPid(uint32_t word) {
    return static_cast<uint16_t>(word & 0xFFFF);
}
