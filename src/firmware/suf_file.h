// The update file (".suf"): a 512-byte header naming the target VID/PID, then the APROM image
// scrambled per 512-byte block. Parsing and descrambling only; no device work here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "firmware/image_buffers.h"
#include "platform/platform.h"  // ReadWholeFile, WriteWholeFile

inline constexpr uint32_t SUF_HEADER_LEN = 0x200;
inline constexpr uint32_t SUF_PID_OFFSET = 0x010;
inline constexpr uint32_t SUF_VID_OFFSET = 0x012;
inline constexpr uint32_t SUF_IDS_END = 0x014;  // a file shorter than this names no target
inline constexpr uint32_t SUF_SCRAMBLE_BLOCK = 512;
inline constexpr uint32_t SUF_PAYLOAD_LIMIT = 0x1F000;
inline constexpr uint32_t FAMILY5_IMAGE_LIMIT = 0x1E000;

// Target ids from a header: VID at 0x12, PID at 0x10 (little-endian). nullopt when the
// bytes are shorter than 0x14: nothing is read beyond the end.
std::optional<UsbIds> ReadSufTargetIds(std::span<const uint8_t> file);

// True when the file carries an image after its 512-byte header. A file of the header alone
// (or shorter) has nothing to program.
bool SufHasImage(std::span<const uint8_t> file);

// True when the file starts with the 12 bytes of g_FileSignature (false when shorter).
bool HasSufSignature(std::span<const uint8_t> file);

// The per-block scramble, in place: byte j of block b is XORed with
// g_DecTable[j % 16] ^ (b & 0xFF) ^ (j & 0xFF). Its own inverse.
void ScramblePayload(std::span<uint8_t> payload);

// Descrambles the payload of `file` into `out` (replacing it). Returns 1, or 0 when the file
// is shorter than the header, the payload is over SUF_PAYLOAD_LIMIT, or (bCheck non-zero) the
// signature or the target ids differ from `device`. On 0, `out` is unchanged.
int DecFirmwareImage(std::span<const uint8_t> file, int bCheck, UsbIds device, CImageBuffer& out);

// Builds an update file: signature, zeros to 0x0F, PID at 0x10, VID at 0x12, zeros to 0x1FF,
// then the scrambled image. The caller enforces the payload limit.
std::vector<uint8_t> PackSuf(UsbIds target, std::span<const uint8_t> image);

// The load half of preparing a target: reads the update file into g_APROMBuff and reports
// its target ids. Returns false and changes nothing when the file cannot be read or is too
// short to name a target. On success, when g_APROMBuff held a file, g_DecAPROMBuff is
// released with it.
bool LoadUpdateFile(const std::string& path, UsbIds& fileIds);
