#include "isp/isp_packet.h"

#include <algorithm>

void ISP_PACKET::SetData(std::span<const uint8_t> data) {
    // Only the bytes of this chunk are replaced; a shorter chunk leaves the tail of the
    // previous one in place, which the length field marks as meaningless.
    const std::size_t n = std::min<std::size_t>(data.size(), ISP_MAX_DATA);
    std::copy_n(data.begin(), n, bytes.begin() + 8);
    SetLength(static_cast<uint8_t>(n));
}

ISP_PACKET MakeVersionPacket() {
    ISP_PACKET p;
    p.SetCommand(ISP_CMD_GET_VERSION);
    return p;
}

ISP_PACKET MakeErasePacket(uint8_t area, uint32_t byteCount, uint32_t base) {
    ISP_PACKET p;
    p.SetCommand(ISP_CMD_ERASE);
    p.SetLength(area);
    p.SetAddress(byteCount);
    p.SetBase(base);
    return p;
}

ISP_PACKET MakeReadPacket(uint8_t mode, uint8_t length, uint32_t address) {
    ISP_PACKET p;
    p.SetCommand(ISP_CMD_READ);
    p.SetLength(length);
    p.SetMode(mode);
    p.SetAddress(address);
    return p;
}

ISP_PACKET MakeSwitchBootPacket() {
    ISP_PACKET p;
    p.SetCommand(ISP_CMD_SWITCH_BOOT);
    p.SetLength(1);
    return p;
}
