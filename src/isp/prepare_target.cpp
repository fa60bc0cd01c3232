#include <algorithm>
#include <array>

#include "firmware/suf_file.h"
#include "hid/clock.h"
#include "hid/hid_io.h"
#include "isp/device_update.h"
#include "isp/identity_probe.h"

namespace {

constexpr uint32_t LDROM_4K_WRITE_ADDRESS = 0x100000;
constexpr uint32_t LDROM_AREA_MAX = 8192;

// A chunk the application does not take is sent again a few times with a short pause,
// enough to ride out a lost report; a device that stays away (unplugged, or answering
// nothing within the 2 s bounds) ends the installation within about half a minute.
constexpr int LDROM_CHUNK_ATTEMPTS = 6;
constexpr int64_t LDROM_RESEND_PAUSE_MS = 500;
// Erase-and-write passes before the installation gives up on a loader that does not verify.
constexpr int LDROM_MAX_PASSES = 6;

// Read-back of CheckLdrom, kept between checks.
std::array<uint8_t, LDROM_AREA_MAX> g_ldromStaging{};

}  // namespace

LdromVariant SelectLdromVariant(uint16_t devPid) {
    constexpr LdromVariant k4K{1002, LDROM_4K_WRITE_ADDRESS, 0x1000, 0, 80, 4096};
    LdromVariant v = k4K;
    switch (devPid >> 12) {
        case 0x1:
        case 0xE:
            v.resourceId = 136;
            break;
        case 0xB:
            v.resourceId = 1004;
            break;
        case 0xC:
            v.resourceId = 1003;
            break;
        case 0xD:
            return {135, ISP_BASE_HIGH, 0x2000, ISP_BASE_HIGH, 160, 8192};
        case 0xF:
            v.resourceId = 140;
            break;
        default:
            break;
    }
    return v;
}

int CDeviceUpdate::SwitchToLdrom() {
    ++m_nLoaderSwitches;
    IspSend(MakeSwitchBootPacket());
    return 0;
}

int CDeviceUpdate::CheckLdrom() {
    const LdromVariant variant = SelectLdromVariant(m_usDevPID);
    if (!g_pLdromImage || g_nLdromSize == 0 || g_nLdromSize > variant.areaBytes)
        return 0;
    ISP_PACKET packet = MakeReadPacket(ISP_MODE_APP, 0, 0);
    // Every chunk of the area is requested. One holding image bytes that did not arrive
    // decides the answer (bytes left from an earlier read-back cannot pass for the loader),
    // so the read-back stops there: a device that never answers costs one read bound, not
    // one per chunk. Chunks wholly past the image are not examined, so their loss is not.
    for (uint32_t offset = 0; offset < variant.areaBytes; offset += ISP_MAX_DATA) {
        const uint32_t n = std::min<uint32_t>(ISP_MAX_DATA, variant.areaBytes - offset);
        packet.SetLength(static_cast<uint8_t>(n));
        packet.SetAddress(variant.writeAddress + offset);
        if (!IspRead(IspTarget::Application, packet, g_ldromStaging.data() + offset) &&
            offset < g_nLdromSize)
            return 0;
    }
    return std::equal(g_pLdromImage, g_pLdromImage + g_nLdromSize, g_ldromStaging.begin()) ? 1 : 0;
}

int CDeviceUpdate::InstallLdrom() {
    const LdromVariant variant = SelectLdromVariant(m_usDevPID);
    const std::span<const uint8_t> image =
        m_pfnFindLdrom ? m_pfnFindLdrom(variant.resourceId) : std::span<const uint8_t>();
    // Without the loader image (or with one that does not fit its area) there is nothing
    // to install: leave LDROM as it is.
    if (image.empty() || image.size() > variant.areaBytes)
        return 0;
    g_pLdromImage = image.data();
    g_nLdromSize = static_cast<uint32_t>(image.size());

    const int present = CheckLdrom();
    if (present)
        return present;

    for (int pass = 1;; ++pass) {
        IspSend(MakeErasePacket(ISP_AREA_LDROM, variant.eraseBytes, variant.eraseBase));
        Clock().SleepMs(variant.erasePauseMs);

        ISP_PACKET packet;
        packet.SetCommand(ISP_CMD_WRITE);
        packet.SetMode(ISP_MODE_APP);
        for (uint32_t offset = 0; offset < g_nLdromSize;) {
            const uint32_t n = std::min<uint32_t>(ISP_MAX_DATA, g_nLdromSize - offset);
            packet.SetData(std::span<const uint8_t>(g_pLdromImage + offset, n));
            packet.SetAddress(variant.writeAddress + offset);
            int failures = 0;
            while (!IspSend(packet)) {
                if (++failures >= LDROM_CHUNK_ATTEMPTS)
                    return 0;
                Clock().SleepMs(LDROM_RESEND_PAUSE_MS);
            }
            offset += n;
        }

        const int verified = CheckLdrom();
        if (verified || pass >= LDROM_MAX_PASSES)
            return verified;
    }
}

void CDeviceUpdate::PrepareTarget(const std::string& path) {
    UsbIds fileIds{};
    if (!LoadUpdateFile(path, fileIds))
        return;
    m_usFileVID = fileIds.vid;
    m_usFilePID = fileIds.pid;

    // A device already in its loader decides alone: the first identity present is examined
    // and nothing is installed, whatever its identity word says. Its ids are adopted only
    // from an identity word that names the file's target.
    if (const ChipFamilyInfo* loader = FindAttachedLoader(*this)) {
        const IdentityReading reading =
            ProbeIdentity(*this, *loader, UsbIds{m_usFileVID, m_usFilePID});
        if (reading.match == IdentityMatch::FileTarget) {
            m_usDevVID = IdentityVid(reading.word);
            m_usDevPID = IdentityPid(reading.word);
        }
        return;
    }

    // No loader running: the file's target, if attached, gets its loader and restarts
    // into it.
    m_usDevVID = m_usFileVID;
    m_usDevPID = m_usFilePID;
    if (!IsDevicePresent(UsbIds{m_usDevVID, m_usDevPID}))
        return;
    if (InstallLdrom())
        SwitchToLdrom();
}
