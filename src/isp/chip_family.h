// The chip families of the product line, one row each: the loader identity a family's loader
// enumerates under, where that loader keeps the identity word of its application, and what
// an update of that family may write. Identification, PrepareTarget, the update session and
// the device list all read this one table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "firmware/suf_file.h"
#include "isp/isp_packet.h"

// Where each loader keeps the identity word of the application it belongs to, as its flash is
// addressed through that loader: identity A in a 4096-byte block (at its start, at a second
// place in it) and in a word of its own; B in one word; C and D in a 512-byte block.
inline constexpr uint32_t IDENTITY_A_BLOCK = 0x1F000;
inline constexpr uint32_t IDENTITY_A_BLOCK_LEN = 4096;
inline constexpr uint32_t IDENTITY_A_SECOND = 0x7FC;  // block offset
inline constexpr uint32_t IDENTITY_A_WORD = 0x7FFC;
inline constexpr uint32_t IDENTITY_B_WORD = 0x7FFFC;
inline constexpr uint32_t IDENTITY_C_BLOCK = 0x1001DE00;
inline constexpr uint32_t IDENTITY_D_BLOCK = 0x1EA00;
inline constexpr uint32_t IDENTITY_CD_BLOCK_LEN = 512;
inline constexpr uint32_t IDENTITY_CD_WORD = 0x1FC;  // block offset
inline constexpr uint8_t IDENTITY_WORD_LEN = 4;      // bytes of one identity word

// What an exchange addresses: a loader identity (A..D) or the application firmware.
enum class IspTarget { A, B, C, D, Application };

// The family codes as the controller keeps them (m_nChipFamily). Any other code stands for
// the default family 3.
enum class FamilyCode : int { Family3 = 3, Family5 = 5, Family6 = 6, Family7 = 7 };

// Where a loader keeps the identity word, tried in order until one place names the file: the
// places inside one block read through the loader, then a 4-byte read of its own.
struct IdentityPlaces {
    uint32_t blockStart = 0;
    uint32_t blockLength = 0;                // 0: the loader has no identity block
    std::array<uint32_t, 2> blockOffsets{};  // word places in the block
    int blockPlaces = 0;                     // how many of blockOffsets are used
    std::optional<uint32_t> wordAddress;     // the word read through the loader, if any
};

// When identification records a family in the controller. The default family is never
// written: the code stays what it was (3 from start-up; nothing sets it back).
enum class FamilyRecording { Never, WhenIdentified, WhenAttached };

struct ChipFamilyInfo {
    FamilyCode family;
    IspTarget loader;         // the identity its loader enumerates under; the session's target
    IdentityPlaces identity;  // where that loader keeps the identity word
    // The identity word must name the file: identification refuses, and the session does not
    // program, a loader of another model. Without the check a block that could be read is
    // enough for identification, and the session programs whatever it finds.
    bool identityChecked;
    FamilyRecording recording;
    // The session shows "Update Start!" once the identity block has arrived.
    bool sessionShowsStart;
    uint32_t base;        // APROM base address of writes and of the erase
    uint32_t imageLimit;  // largest image the session programs
    int decCheck;         // bCheck passed to DecFirmware
    // A failed session starts again five seconds later (timer 101).
    bool retriesFailedSession;

    constexpr int Code() const { return static_cast<int>(family); }
};

// In the order in which a loader is looked for (A, B, C, D); the first row is the default.
inline constexpr std::array<ChipFamilyInfo, 4> CHIP_FAMILIES = {{
    {.family = FamilyCode::Family3,
     .loader = IspTarget::A,
     .identity = {.blockStart = IDENTITY_A_BLOCK,
                  .blockLength = IDENTITY_A_BLOCK_LEN,
                  .blockOffsets = {0, IDENTITY_A_SECOND},
                  .blockPlaces = 2,
                  .wordAddress = IDENTITY_A_WORD},
     .identityChecked = true,
     .recording = FamilyRecording::Never,
     .sessionShowsStart = true,
     .base = 0,
     .imageLimit = SUF_PAYLOAD_LIMIT,
     .decCheck = 1,
     .retriesFailedSession = false},
    {.family = FamilyCode::Family7,
     .loader = IspTarget::B,
     .identity = {.wordAddress = IDENTITY_B_WORD},
     .identityChecked = true,
     .recording = FamilyRecording::WhenIdentified,
     .sessionShowsStart = false,
     .base = 0,
     .imageLimit = SUF_PAYLOAD_LIMIT,
     .decCheck = 1,
     .retriesFailedSession = true},
    {.family = FamilyCode::Family5,
     .loader = IspTarget::C,
     .identity = {.blockStart = IDENTITY_C_BLOCK,
                  .blockLength = IDENTITY_CD_BLOCK_LEN,
                  .blockOffsets = {IDENTITY_CD_WORD},
                  .blockPlaces = 1,
                  .wordAddress = std::nullopt},
     .identityChecked = false,
     .recording = FamilyRecording::WhenAttached,
     .sessionShowsStart = false,
     .base = ISP_BASE_HIGH,
     .imageLimit = FAMILY5_IMAGE_LIMIT,
     .decCheck = 0,
     .retriesFailedSession = true},
    {.family = FamilyCode::Family6,
     .loader = IspTarget::D,
     .identity = {.blockStart = IDENTITY_D_BLOCK,
                  .blockLength = IDENTITY_CD_BLOCK_LEN,
                  .blockOffsets = {IDENTITY_CD_WORD},
                  .blockPlaces = 1,
                  .wordAddress = std::nullopt},
     .identityChecked = false,
     .recording = FamilyRecording::WhenAttached,
     .sessionShowsStart = false,
     .base = 0,
     .imageLimit = SUF_PAYLOAD_LIMIT,
     .decCheck = 0,
     .retriesFailedSession = true},
}};

inline constexpr int DEFAULT_CHIP_FAMILY = CHIP_FAMILIES[0].Code();

// The row of a family code; any code without a row is the default family.
constexpr const ChipFamilyInfo& ChipFamily(int nChipFamily) {
    for (const ChipFamilyInfo& info : CHIP_FAMILIES)
        if (info.Code() == nChipFamily)
            return info;
    return CHIP_FAMILIES[0];
}
constexpr const ChipFamilyInfo& ChipFamily(FamilyCode code) {
    return ChipFamily(static_cast<int>(code));
}

// "A" to "D" for the loader identities, as the device list names them.
constexpr const char* LoaderIdentityName(IspTarget target) {
    switch (target) {
        case IspTarget::A:
            return "A";
        case IspTarget::B:
            return "B";
        case IspTarget::C:
            return "C";
        case IspTarget::D:
            return "D";
        case IspTarget::Application:
            break;
    }
    return "application";
}
