/*
 * Finds which loader identity is present and checks whether the identity word in its flash names
 * an update file's VID and PID. A family with an identity block is read through ReadLoaderBlock
 * and checked place by place. A family with a word address then gets a single 4-byte IspRead.
 */
#include "isp/identity_probe.h"

#include <array>
#include <vector>

#include "hid/hid_io.h"

namespace {

bool NamesFile(uint32_t word, UsbIds file) {
    return IdentityVid(word) == file.vid && IdentityPid(word) == file.pid;
}

}  // namespace

const ChipFamilyInfo* FindAttachedLoader(const CDeviceUpdate& device) {
    for (const ChipFamilyInfo& family : CHIP_FAMILIES) {
        // When several loaders enumerate, the earlier table row wins.
        if (IsDevicePresent(device.TargetIds(family.loader)))
            return &family;
    }
    return nullptr;
}

IdentityReading ProbeIdentity(CDeviceUpdate& device, const ChipFamilyInfo& family, UsbIds file,
                              const std::function<void()>& afterBlockRead) {
    const IdentityPlaces& places = family.identity;
    if (places.blockLength != 0) {
        std::vector<uint8_t> block(places.blockLength, 0);
        if (device.ReadLoaderBlock(family.loader, places.blockStart, places.blockLength,
                                   block.data()) != 1)
            return {};
        if (afterBlockRead)
            afterBlockRead();
        for (int i = 0; i < places.blockPlaces; ++i) {
            const uint32_t word = ReadLe32(block.data() + places.blockOffsets[i]);
            if (NamesFile(word, file))
                return {IdentityMatch::FileTarget, word};
        }
    }
    // Also reached when the block matched nothing: family 3 then tries its own word, while C and D
    // end as OtherTarget.
    if (!places.wordAddress)
        return {IdentityMatch::OtherTarget, 0};

    std::array<uint8_t, IDENTITY_WORD_LEN> bytes{};
    const ISP_PACKET packet =
        MakeReadPacket(ISP_MODE_LOADER_READ, IDENTITY_WORD_LEN, *places.wordAddress);
    if (device.IspRead(family.loader, packet, bytes.data()) != 1)
        return {};
    // Identity B's read lands in g_dwIdentity by itself; the others are copied there.
    if (family.loader != IspTarget::B)
        g_dwIdentity = ReadLe32(bytes.data());
    // Every loader's word ends up in g_dwIdentity, whatever it names.
    if (!NamesFile(g_dwIdentity, file))
        return {IdentityMatch::OtherTarget, 0};
    return {IdentityMatch::FileTarget, g_dwIdentity};
}
