#include "firmware/suf_file.h"

#include <algorithm>
#include <limits>

namespace {

uint16_t ReadLe16(std::span<const uint8_t> bytes, uint32_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void WriteLe16(std::span<uint8_t> bytes, uint32_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::optional<UsbIds> ReadSufTargetIds(std::span<const uint8_t> file) {
    if (file.size() < SUF_IDS_END)
        return std::nullopt;
    return UsbIds{ReadLe16(file, SUF_VID_OFFSET), ReadLe16(file, SUF_PID_OFFSET)};
}

bool SufHasImage(std::span<const uint8_t> file) {
    return file.size() > SUF_HEADER_LEN;
}

bool HasSufSignature(std::span<const uint8_t> file) {
    return file.size() >= FILE_SIGNATURE_LEN &&
           std::equal(g_FileSignature.begin(), g_FileSignature.end(), file.begin());
}

void ScramblePayload(std::span<uint8_t> payload) {
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::size_t block = i / SUF_SCRAMBLE_BLOCK;
        const std::size_t j = i % SUF_SCRAMBLE_BLOCK;
        payload[i] ^=
            static_cast<uint8_t>(g_DecTable[j % g_DecTable.size()] ^ (block & 0xFF) ^ (j & 0xFF));
    }
}

int DecFirmwareImage(std::span<const uint8_t> file, int bCheck, UsbIds device, CImageBuffer& out) {
    // Sizes are 32-bit here; a larger span could not have been loaded and would wrap below.
    if (file.size() > std::numeric_limits<uint32_t>::max())
        return 0;
    // Unsigned on purpose: a file shorter than the header wraps to a huge length and is
    // refused by the same limit test.
    const uint32_t payloadLen = static_cast<uint32_t>(file.size()) - SUF_HEADER_LEN;
    if (payloadLen > SUF_PAYLOAD_LIMIT)
        return 0;

    if (bCheck != 0) {
        if (!HasSufSignature(file))
            return 0;
        if (ReadLe16(file, SUF_VID_OFFSET) != device.vid)
            return 0;
        if (ReadLe16(file, SUF_PID_OFFSET) != device.pid)
            return 0;
    }

    // Built aside and swapped in, so `out` only changes on success and `file` may even be
    // the bytes of `out` itself.
    const auto payload = file.subspan(SUF_HEADER_LEN, payloadLen);
    std::vector<uint8_t> image(payload.begin(), payload.end());
    ScramblePayload(image);
    out.Assign(std::move(image));
    return 1;
}

std::vector<uint8_t> PackSuf(UsbIds target, std::span<const uint8_t> image) {
    std::vector<uint8_t> file(SUF_HEADER_LEN + image.size(), 0);
    std::copy(g_FileSignature.begin(), g_FileSignature.end(), file.begin());
    WriteLe16(file, SUF_PID_OFFSET, target.pid);
    WriteLe16(file, SUF_VID_OFFSET, target.vid);
    std::copy(image.begin(), image.end(), file.begin() + SUF_HEADER_LEN);
    ScramblePayload(std::span<uint8_t>(file).subspan(SUF_HEADER_LEN));
    return file;
}

bool LoadUpdateFile(const std::string& path, UsbIds& fileIds) {
    std::vector<uint8_t> file;
    if (ReadWholeFile(path, file) != FileReadError::None)
        return false;
    // A file too short to name its target is left unloaded rather than read past its end.
    const std::optional<UsbIds> ids = ReadSufTargetIds(file);
    if (!ids)
        return false;

    // The image belongs to the file it came from, so it goes with a replaced file; with no
    // file loaded there is nothing to replace and an existing image stays.
    if (!g_APROMBuff.empty()) {
        g_APROMBuff.Release();
        if (!g_DecAPROMBuff.empty())
            g_DecAPROMBuff.Release();
    }
    g_APROMBuff.Assign(std::move(file));
    fileIds = *ids;
    return true;
}
