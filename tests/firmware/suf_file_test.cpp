// Update-file format: limits and checks of the descrambling, the scramble formula itself,
// and the header layout.
#include "firmware/suf_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/test_bytes.h"

namespace {

// FOREIGN appears only in a row where the header checks are off.
constexpr UsbIds K61{0x6C20, 0x1A01};  // a device-table entry
constexpr UsbIds FOREIGN{0x1234, 0x5678};

// fileLen counts the whole file, header included. goodSignature false flips one signature bit.
// header holds the ids written into the file and device the ids they are checked against. bCheck
// is the check flag passed in, and expected is the return value wanted.
struct DecCase {
    const char* what;
    uint32_t fileLen;
    bool goodSignature;
    UsbIds header;
    int bCheck;
    UsbIds device;
    int expected;
};

// A file shorter than 512 bytes makes fileLen minus the header wrap around as an unsigned value,
// so it is refused whatever the flag. The rows put the payload limit at 0x1F000 bytes: that size
// is accepted and one byte more is refused. A flag of -1 or 2 counts as on, like 1.
const DecCase DEC_CASES[] = {
    {"an empty file wraps and is refused", 0, true, K61, 0, K61, 0},
    {"a 511-byte file wraps and is refused", 511, true, K61, 0, K61, 0},
    {"a 511-byte file is refused before any check", 511, true, K61, 1, K61, 0},
    {"exactly the header gives an empty image", 512, true, K61, 1, K61, 1},
    {"a payload of exactly the limit is accepted", 512 + 0x1F000, true, K61, 0, K61, 1},
    {"a payload one byte over the limit is refused", 512 + 0x1F001, true, K61, 0, K61, 0},
    {"a payload at the limit passes the checks", 512 + 0x1F000, true, K61, 1, K61, 1},
    {"a payload not a multiple of 512 is accepted", 512 + 1000, true, K61, 0, K61, 1},
    {"checked with matching signature and ids", 512 + 600, true, K61, 1, K61, 1},
    {"checked with a wrong signature", 512 + 600, false, K61, 1, K61, 0},
    {"checked with VID and PID swapped in the header",
     512 + 600,
     true,
     {K61.pid, K61.vid},
     1,
     K61,
     0},
    {"checked with another VID", 512 + 600, true, {0x6C21, K61.pid}, 1, K61, 0},
    {"checked with another PID", 512 + 600, true, {K61.vid, 0x1A02}, 1, K61, 0},
    {"any non-zero flag checks", 512 + 600, false, K61, -1, K61, 0},
    {"a flag of 2 checks and accepts a match", 512 + 600, true, K61, 2, K61, 1},
    {"unchecked accepts any signature and ids", 512 + 600, false, FOREIGN, 0, K61, 1},
};

// Files of 512 bytes or more are packed from PlainImage; shorter ones are a cut header.
std::vector<uint8_t> MakeFile(const DecCase& c) {
    // Short files are a packed empty header cut down to fileLen. Longer ones carry a PlainImage
    // payload of fileLen minus 512 bytes.
    std::vector<uint8_t> file;
    if (c.fileLen >= SUF_HEADER_LEN) {
        file = PackSuf(c.header, PlainImage(c.fileLen - SUF_HEADER_LEN));
    } else {
        file = PackSuf(c.header, {});
        file.resize(c.fileLen);
    }
    // Flips the low bit of byte 11, the last signature byte, only when the file is long enough to
    // hold all of it.
    if (!c.goodSignature && file.size() >= FILE_SIGNATURE_LEN)
        file[11] ^= 0x01;
    return file;
}

// out starts as PREVIOUS_IMAGE, so a refusal can be told apart from an empty success. On success
// the output is the payload length and equals PlainImage, because PackSuf scrambled it and the
// call undoes that.
TEST(DecFirmwareImage, AppliesLengthLimitAndHeaderChecksAsTabled) {
    for (const DecCase& c : DEC_CASES) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> file = MakeFile(c);
        CImageBuffer out;
        out.Assign(std::vector<uint8_t>(PREVIOUS_IMAGE));

        EXPECT_EQ(DecFirmwareImage(file, c.bCheck, c.device, out), c.expected);

        if (c.expected == 1) {
            ASSERT_EQ(out.size(), c.fileLen - SUF_HEADER_LEN);
            EXPECT_TRUE(std::ranges::equal(out.bytes(), PlainImage(out.size())));
        } else {
            EXPECT_TRUE(std::ranges::equal(out.bytes(), PREVIOUS_IMAGE));
        }
    }
}

// Expected bytes worked out by hand from the table, the block number and the position,
// for an all-zero payload: table[j % 16] ^ (b & 0xFF) ^ (j & 0xFF).
struct ScrambleByte {
    // Each row names a payload length and one byte position in it, with the byte that descrambling
    // an all-zero payload must give there.
    const char* what;
    uint32_t payloadLen;
    uint32_t position;
    uint8_t expected;
};

// The block term is the position divided by 512, and the position term is the offset within the
// block. Position 1029 is block 2, offset 5, so the byte is table[5] ^ 2 ^ 5. The last row is
// block 247, offset 300, giving table[12] ^ 0xF7 ^ 0x2C.
const ScrambleByte SCRAMBLE_BYTES[] = {
    {"first byte: table[0] only", 1024, 0, 0xB6},
    {"byte 1: table[1] ^ 1", 1024, 1, 0x3C},
    {"byte 255: table[15] ^ 0xFF", 1024, 255, 0x09},
    {"byte 256: table[0], position term 0", 1024, 256, 0xB6},
    {"byte 257: table[1] ^ 1", 1024, 257, 0x3C},
    {"byte 511: table[15] ^ 0xFF", 1024, 511, 0x09},
    {"block 1 byte 0: table[0] ^ 1", 1024, 512, 0xB7},
    {"block 2 byte 5: table[5] ^ 2 ^ 5", 1536, 1029, 0x43},
    {"last byte of a short last block", 1000, 999, 0xC7},
    {"block 247 byte 300", 247 * 512 + 301, 247 * 512 + 300, 0xA4},
};

// With flag 0 the header is not checked, so an all-zero file descrambles to the keystream itself.
// Packing zeros must give the same bytes, which shows scrambling and descrambling share one
// formula.
TEST(DecFirmwareImage, MixesTableBlockAndPositionIntoEachByte) {
    for (const ScrambleByte& s : SCRAMBLE_BYTES) {
        SCOPED_TRACE(s.what);
        const std::vector<uint8_t> file(SUF_HEADER_LEN + s.payloadLen, 0);
        CImageBuffer out;
        ASSERT_EQ(DecFirmwareImage(file, 0, K61, out), 1);
        ASSERT_EQ(out.size(), s.payloadLen);
        EXPECT_EQ(out.data()[s.position], s.expected);

        // Packing a zero image scrambles with the same formula.
        const std::vector<uint8_t> packed = PackSuf(K61, std::vector<uint8_t>(s.payloadLen, 0));
        EXPECT_EQ(packed[SUF_HEADER_LEN + s.position], s.expected);
    }
}

// The input span is a view of the same buffer that receives the result, and the output must still
// be the original image.
TEST(DecFirmwareImage, MayDescrambleTheBytesOfItsOwnOutputBuffer) {
    CImageBuffer buffer;
    buffer.Assign(PackSuf(K61, PlainImage(700)));
    ASSERT_EQ(DecFirmwareImage(buffer.bytes(), 1, K61, buffer), 1);
    EXPECT_TRUE(std::ranges::equal(buffer.bytes(), PlainImage(700)));
}

// The mix is a plain XOR with position-dependent bytes, so applying it twice restores the input. 3
// * 512 + 77 covers whole blocks and a short tail.
TEST(ScramblePayload, IsItsOwnInverse) {
    std::vector<uint8_t> bytes = PlainImage(3 * 512 + 77);
    ScramblePayload(bytes);
    EXPECT_FALSE(std::ranges::equal(bytes, PlainImage(bytes.size())));
    ScramblePayload(bytes);
    EXPECT_TRUE(std::ranges::equal(bytes, PlainImage(bytes.size())));
}

// The PID 0x1A01 is stored low byte first at 0x10 and the VID 0x6C20 at 0x12. Byte 0x201 is 0xFF ^
// 0x3C = 0xC3, where 0x3C is what a zero byte at position 1 scrambles to.
TEST(PackSuf, WritesSignatureIdsInPidVidOrderAndZeroPadding) {
    const std::vector<uint8_t> file = PackSuf(K61, std::vector<uint8_t>{0x00, 0xFF});
    ASSERT_EQ(file.size(), SUF_HEADER_LEN + 2);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 12), "OVK-SUF-V1.0");
    for (uint32_t i = 0x0C; i < 0x10; ++i)
        EXPECT_EQ(file[i], 0) << "offset " << i;
    EXPECT_EQ(file[0x10], 0x01);
    EXPECT_EQ(file[0x11], 0x1A);
    EXPECT_EQ(file[0x12], 0x20);
    EXPECT_EQ(file[0x13], 0x6C);
    for (uint32_t i = 0x14; i < SUF_HEADER_LEN; ++i)
        EXPECT_EQ(file[i], 0) << "offset " << i;
    EXPECT_EQ(file[0x200], 0xB6);  // 0x00 ^ table[0]
    EXPECT_EQ(file[0x201], 0xC3);  // 0xFF ^ table[1] ^ 1
}

// SUF_IDS_END bytes are enough to read both ids. With one byte fewer, or none, no ids come back.
TEST(ReadSufTargetIds, ReadsVidAt0x12AndPidAt0x10OnlyWhenBothArePresent) {
    std::vector<uint8_t> header(SUF_IDS_END, 0);
    header[0x10] = 0x01;
    header[0x11] = 0x1A;
    header[0x12] = 0x20;
    header[0x13] = 0x6C;
    const std::optional<UsbIds> ids = ReadSufTargetIds(header);
    ASSERT_TRUE(ids.has_value());
    EXPECT_EQ(*ids, K61);

    header.pop_back();
    EXPECT_FALSE(ReadSufTargetIds(header).has_value());
    EXPECT_FALSE(ReadSufTargetIds({}).has_value());
}

// The 12-byte prefix alone passes, so only the signature bytes are looked at. With 11 bytes the
// check fails.
TEST(HasSufSignature, NeedsAllTwelveBytes) {
    const std::vector<uint8_t> file = PackSuf(K61, {});
    EXPECT_TRUE(HasSufSignature(file));
    EXPECT_TRUE(HasSufSignature(std::span(file).first(12)));
    EXPECT_FALSE(HasSufSignature(std::span(file).first(11)));
}

}  // namespace
