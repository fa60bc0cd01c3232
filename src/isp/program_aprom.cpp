#include <cstdint>

#include "hid/clock.h"
#include "isp/device_update.h"
#include "isp/isp_exchange.h"

namespace {

// Flash erase time grows with the area: 40 ms per started 2 KB page.
int64_t ApromErasePauseMs(uint32_t length) {
    return (static_cast<int64_t>(length / 2048) + 1) * 40;
}

}  // namespace

int CDeviceUpdate::ProgramAprom(int nChipFamily) {
    const ChipFamilyInfo& family = ChipFamily(nChipFamily);
    const uint32_t length = g_DecAPROMBuff.size();
    const uint8_t* image = g_DecAPROMBuff.data();
    m_nLastPercent = 0;

    // An empty image would erase nothing useful and leave the device without firmware
    // while reporting success; refuse it before anything reaches the loader.
    if (length == 0) {
        ShowMessage(isp_detail::FormatMessage("Error Update(%d/%d)!", 0, 0));
        return 0;
    }

    // Erase the image's length; the loader's answer is not acted on, the writes decide.
    IspCommand(family.loader, MakeErasePacket(ISP_AREA_APROM, length, family.base));
    Clock().SleepMs(ApromErasePauseMs(length));

    // One packet for the whole transfer: only length, address and data change per chunk.
    ISP_PACKET packet;
    packet.SetCommand(ISP_CMD_WRITE);
    packet.SetMode(ISP_MODE_LOADER_WRITE);
    uint32_t remaining = length;
    uint32_t offset = 0;
    while (remaining != 0) {
        const uint32_t n = remaining > ISP_MAX_DATA ? ISP_MAX_DATA : remaining;
        packet.SetData(std::span<const uint8_t>(image + offset, n));
        packet.SetAddress(family.base + offset);
        if (!IspCommand(family.loader, packet)) {
            ShowMessage(isp_detail::FormatMessage("Error Update(%d/%d)!", static_cast<int>(offset),
                                                  static_cast<int>(length)));
            break;
        }
        offset += n;
        remaining -= n;
        const auto percent = static_cast<uint32_t>(uint64_t{offset} * 100 / length);
        if (percent != m_nLastPercent) {
            m_nLastPercent = percent;
            if (m_pProgress)
                m_pProgress->SetProgressPos(static_cast<int>(percent));
        }
    }
    return remaining == 0 ? 1 : 0;
}
