// What a downloaded update file must be before it replaces an earlier file of its name or is
// applied, and what a picked file must be before the device is switched into its loader.
// Toolkit-free; the caller says what it expects (the device's ids, whether the session will
// check the signature, the info file's digest).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "config/config.h"
#include "online/sha256.h"

enum class FileFault {
    None,
    Empty,           // no bytes at all
    Compressed,      // a gzip stream, not an update file
    DigestMismatch,  // the info file's SHA-256 differs
    NotUpdateFile,   // no 512-byte header, or no signature and ids of no device expected
    BadSignature,    // the expected ids, but not the signature the session checks
    OtherDevice,     // an update file for other ids than the device's
    NoImage,         // the header alone
    TooLarge,        // an image over SUF_PAYLOAD_LIMIT, which no session programs
};

struct FileExpectation {
    std::optional<UsbIds> ids;           // the ids the file must name (nullopt: any)
    bool signatureChecked = true;        // the session will refuse a file without it
    std::optional<Sha256Digest> sha256;  // the digest the file must have (nullopt: any)
};

// The first fault found, in the order of the enum; None when the file passes.
FileFault CheckFirmwareFile(std::span<const uint8_t> bytes, const FileExpectation& expect);

// One line saying what is wrong with the file ("the file is empty", "the file is for
// 6C20:E110, not for the device 6C20:1A01", ...); empty for None.
std::string FileFaultText(FileFault fault, std::span<const uint8_t> bytes,
                          const FileExpectation& expect);

// CheckFirmwareFile and FileFaultText in one: nullopt when the file passes.
std::optional<std::string> FirmwareFileRefusal(std::span<const uint8_t> bytes,
                                               const FileExpectation& expect);
