/*
 * Decides whether a byte buffer is an acceptable update file and, when it is not, words the
 * reason. CheckFirmwareFile runs its checks from the cheapest upward and returns the first fault
 * found. FileFaultText turns a fault into one sentence, rereading the ids from the bytes for
 * OtherDevice. FirmwareFileRefusal joins the two into the optional-string form that a download
 * body check returns.
 */
#include "online/download_check.h"

#include <cstdio>

#include "firmware/suf_file.h"

namespace {

// The two magic bytes that every gzip stream begins with.
bool IsGzip(std::span<const uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// Four hex digits for each id, so vid 0x6C20 and pid 0x1A01 give "6C20:1A01"; nine characters and
// the terminator fit in 16.
std::string IdsText(UsbIds ids) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", ids.vid, ids.pid);
    return text;
}

}  // namespace

FileFault CheckFirmwareFile(std::span<const uint8_t> bytes, const FileExpectation& expect) {
    if (bytes.empty())
        return FileFault::Empty;
    if (IsGzip(bytes))
        return FileFault::Compressed;
    // The digest is checked before any structure check, so a corrupted download is reported as a
    // digest mismatch.
    if (expect.sha256 && Sha256(bytes) != *expect.sha256)
        return FileFault::DigestMismatch;
    const std::optional<UsbIds> ids = ReadSufTargetIds(bytes);
    const bool signature = HasSufSignature(bytes);
    // With no expected ids, any ids the file names match; ids that cannot be read never match.
    const bool idsMatch = ids && (!expect.ids || *ids == *expect.ids);
    // Without the signature, ids that name no expected device are just bytes at 0x10.
    if (bytes.size() < SUF_HEADER_LEN || (!signature && !idsMatch))
        return FileFault::NotUpdateFile;
    // A file that reaches here without the signature has matching ids, and it is refused only when
    // the session will check the signature.
    if (!signature && expect.signatureChecked)
        return FileFault::BadSignature;
    if (!idsMatch)
        return FileFault::OtherDevice;
    if (!SufHasImage(bytes))
        return FileFault::NoImage;
    // The subtraction cannot wrap, because smaller files were already refused above.
    if (bytes.size() - SUF_HEADER_LEN > SUF_PAYLOAD_LIMIT)
        return FileFault::TooLarge;
    return FileFault::None;
}

std::string FileFaultText(FileFault fault, std::span<const uint8_t> bytes,
                          const FileExpectation& expect) {
    switch (fault) {
        case FileFault::None:
            return {};
        case FileFault::Empty:
            return "the file is empty";
        case FileFault::Compressed:
            return "the file is compressed (gzip), not an update file";
        case FileFault::DigestMismatch:
            return "the file's SHA-256 does not match the one the info file gives";
        case FileFault::NotUpdateFile:
            return "the file is not an update file";
        case FileFault::BadSignature:
            return "the file does not carry the update file's signature";
        case FileFault::OtherDevice: {
            const std::optional<UsbIds> ids = ReadSufTargetIds(bytes);
            // A signed file whose ids cannot be read, checked without expected ids, ends here as
            // "another device" followed by an empty device name.
            return "the file is for " + (ids ? IdsText(*ids) : std::string("another device")) +
                   ", not for the device " + (expect.ids ? IdsText(*expect.ids) : std::string());
        }
        case FileFault::NoImage:
            return "the file holds no firmware image";
        case FileFault::TooLarge:
            return "the file's image is larger than " + std::to_string(SUF_PAYLOAD_LIMIT) +
                   " bytes";
    }
    // Reached only for a value outside the enum.
    return {};
}

std::optional<std::string> FirmwareFileRefusal(std::span<const uint8_t> bytes,
                                               const FileExpectation& expect) {
    const FileFault fault = CheckFirmwareFile(bytes, expect);
    if (fault == FileFault::None)
        return std::nullopt;
    return FileFaultText(fault, bytes, expect);
}
