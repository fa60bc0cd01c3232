#include <array>
#include <optional>
#include <vector>

#include "detect/detect.h"
#include "firmware/suf_file.h"
#include "hid/hid_io.h"
#include "isp/isp_packet.h"

namespace {

bool Names(uint32_t word, UsbIds file) {
    return IdentityVid(word) == file.vid && IdentityPid(word) == file.pid;
}

void TakeIds(CDeviceUpdate& device, uint32_t word) {
    device.m_usDevVID = IdentityVid(word);
    device.m_usDevPID = IdentityPid(word);
}

// Identity A: two places in one block, then a separate word read when neither names the file.
int ProbeLoaderA(CDeviceUpdate& device, UsbIds file) {
    std::array<uint8_t, IDENTITY_A_BLOCK_LEN> block{};
    if (device.ReadLoaderBlock(IspTarget::A, IDENTITY_A_BLOCK, IDENTITY_A_BLOCK_LEN,
                               block.data()) != 1)
        return 0;
    for (uint32_t offset : {0u, IDENTITY_A_SECOND}) {
        const uint32_t word = ReadLe32(block.data() + offset);
        if (Names(word, file)) {
            TakeIds(device, word);
            return 1;
        }
    }
    std::array<uint8_t, IDENTITY_WORD_LEN> bytes{};
    const ISP_PACKET packet =
        MakeReadPacket(ISP_MODE_LOADER_READ, IDENTITY_WORD_LEN, IDENTITY_A_WORD);
    if (device.IspRead(IspTarget::A, packet, bytes.data()) != 1)
        return 0;
    g_dwIdentity = ReadLe32(bytes.data());
    if (!Names(g_dwIdentity, file))
        return 0;
    TakeIds(device, g_dwIdentity);
    return 1;
}

// Identity B: the word read always lands in g_dwIdentity.
int ProbeLoaderB(CDeviceUpdate& device, UsbIds file, IdentifyState& state) {
    std::array<uint8_t, IDENTITY_WORD_LEN> unused{};
    const ISP_PACKET packet =
        MakeReadPacket(ISP_MODE_LOADER_READ, IDENTITY_WORD_LEN, IDENTITY_B_WORD);
    if (device.IspRead(IspTarget::B, packet, unused.data()) != 1)
        return 0;
    if (!Names(g_dwIdentity, file))
        return 0;
    TakeIds(device, g_dwIdentity);
    state.nChipFamily = 7;
    return 1;
}

// Identities C and D accept any file once their block could be read; the word only decides
// whether the device object takes over the application's ids.
int ProbeLoaderCD(CDeviceUpdate& device, IspTarget target, uint32_t start, UsbIds file) {
    std::array<uint8_t, IDENTITY_CD_BLOCK_LEN> block{};
    if (device.ReadLoaderBlock(target, start, IDENTITY_CD_BLOCK_LEN, block.data()) != 1)
        return 0;
    const uint32_t word = ReadLe32(block.data() + IDENTITY_CD_WORD);
    if (Names(word, file))
        TakeIds(device, word);
    return 1;
}

int Probe(CDeviceUpdate& device, UsbIds file, IdentifyState& state) {
    if (IsDevicePresent(device.TargetIds(IspTarget::A))) {
        state.bLoaderReady = 1;
        return ProbeLoaderA(device, file);
    }
    if (IsDevicePresent(device.TargetIds(IspTarget::B))) {
        state.bLoaderReady = 1;
        return ProbeLoaderB(device, file, state);
    }
    if (IsDevicePresent(device.TargetIds(IspTarget::C))) {
        state.bLoaderReady = 1;
        state.nChipFamily = 5;
        return ProbeLoaderCD(device, IspTarget::C, IDENTITY_C_BLOCK, file);
    }
    if (IsDevicePresent(device.TargetIds(IspTarget::D))) {
        state.bLoaderReady = 1;
        state.nChipFamily = 6;
        return ProbeLoaderCD(device, IspTarget::D, IDENTITY_D_BLOCK, file);
    }
    return IsDevicePresent(file) ? 1 : 0;
}

}  // namespace

int IdentifyTarget(CDeviceUpdate& device, const std::string& path, IdentifyState& state) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, bytes) != FileReadError::None)
        return 0;
    // A file too short to hold both id words names no target; nothing past its end is read.
    const std::optional<UsbIds> ids = ReadSufTargetIds(bytes);
    if (!ids)
        return 0;

    g_TempBuff.Assign(std::move(bytes));
    state.wFileVid = ids->vid;
    state.wFilePid = ids->pid;
    const int result = Probe(device, *ids, state);
    g_TempBuff.Release();
    return result;
}

bool SessionWillCheckSignature(CDeviceUpdate& device) {
    if (IsDevicePresent(device.TargetIds(IspTarget::C)))
        return ChipFamily(5).decCheck != 0;
    if (IsDevicePresent(device.TargetIds(IspTarget::D)))
        return ChipFamily(6).decCheck != 0;
    return true;
}
