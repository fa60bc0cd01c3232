// What a downloaded or picked file must be before it replaces an earlier one or is applied:
// each fault is named for what it is, in the order the enum gives.
#include "online/download_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/suf_file.h"

namespace {

// The two id pairs share the first value and differ in the second, so the other-device text must
// show both pairs.
constexpr UsbIds K61{0x6C20, 0x1A01};
constexpr UsbIds K87{0x6C20, 0xE110};

// The bytes follow i*7+3 truncated to 8 bits, so the content is not constant and a misplaced byte
// changes the result.
std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> image(n);
    for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 3);
    return image;
}

// An empty ids value accepts a file for any device. sha256, when given, must match the whole
// file's digest.
FileExpectation Expect(std::optional<UsbIds> ids, bool signatureChecked = true,
                       std::optional<Sha256Digest> sha256 = std::nullopt) {
    return FileExpectation{.ids = ids, .signatureChecked = signatureChecked, .sha256 = sha256};
}

// Flipping every bit of the first byte breaks the signature while leaving the ids and image
// intact.
std::vector<uint8_t> WithoutSignature(std::vector<uint8_t> file) {
    file[0] ^= 0xFF;
    return file;
}

TEST(FirmwareFileCheck, NamesWhatIsWrongWithTheFile) {
    const std::vector<uint8_t> good = PackSuf(K61, Image(4096));
    // The HTML text is doubled until it holds at least 2048 bytes.
    const std::vector<uint8_t> text = [] {
        std::string junk = "<html><body>Not here</body></html>\n";
        while (junk.size() < 2048)
            junk += junk;
        return std::vector<uint8_t>(junk.begin(), junk.end());
    }();
    const std::vector<uint8_t> gzip = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03};
    std::vector<uint8_t> shortHeader = good;
    // One byte short of the header counts as not an update file rather than as empty.
    shortHeader.resize(SUF_HEADER_LEN - 1);
    std::vector<uint8_t> headerOnly = good;
    headerOnly.resize(SUF_HEADER_LEN);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        FileExpectation expect;
        FileFault fault;
        const char* text;
    } cases[] = {
        {"good", good, Expect(K61), FileFault::None, ""},
        {"good, any device", good, Expect(std::nullopt), FileFault::None, ""},
        {"good, its digest", good, Expect(K61, true, Sha256(good)), FileFault::None, ""},
        {"empty", {}, Expect(K61), FileFault::Empty, "the file is empty"},
        {"gzip", gzip, Expect(K61), FileFault::Compressed, "compressed (gzip)"},
        {"another digest", good, Expect(K61, true, Sha256(gzip)), FileFault::DigestMismatch,
         "SHA-256 does not match"},
        {"junk text", text, Expect(K61), FileFault::NotUpdateFile, "not an update file"},
        {"junk text, family without the check", text, Expect(K61, false), FileFault::NotUpdateFile,
         "not an update file"},
        {"shorter than the header", shortHeader, Expect(K61), FileFault::NotUpdateFile,
         "not an update file"},
        {"no signature", WithoutSignature(good), Expect(K61), FileFault::BadSignature,
         "does not carry the update file's signature"},
        {"another product", PackSuf(K87, Image(4096)), Expect(K61), FileFault::OtherDevice,
         "the file is for 6C20:E110, not for the device 6C20:1A01"},
        {"the header alone", headerOnly, Expect(K61), FileFault::NoImage, "no firmware image"},
        {"over the payload limit", PackSuf(K61, Image(SUF_PAYLOAD_LIMIT + 1)), Expect(K61),
         FileFault::TooLarge, "larger than"},
    };
    // Three functions must agree for each case: the fault CheckFirmwareFile returns, the text
    // FileFaultText gives for it, and whether FirmwareFileRefusal returns anything. For a good
    // file, the expected text is empty, so any text passes the find check.
    for (const auto& c : cases) {
        EXPECT_EQ(CheckFirmwareFile(c.bytes, c.expect), c.fault) << c.name;
        const std::string text = FileFaultText(c.fault, c.bytes, c.expect);
        EXPECT_NE(text.find(c.text), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(FirmwareFileRefusal(c.bytes, c.expect).has_value(), c.fault != FileFault::None)
            << c.name;
    }
}

TEST(FirmwareFileCheck, AFamilyThatSkipsTheSignatureTakesAFileWithTheDevicesIdsWithoutIt) {
    const std::vector<uint8_t> file = WithoutSignature(PackSuf(K61, Image(4096)));
    // With the signature check off, a file with matching ids is accepted without it. With the
    // check on, the same bytes are refused.
    EXPECT_EQ(CheckFirmwareFile(file, Expect(K61, false)), FileFault::None);
    EXPECT_EQ(CheckFirmwareFile(file, Expect(K61, true)), FileFault::BadSignature);
    // The family-5 image limit is the loader's to tell; only the payload limit of every
    // family is known before.
    const std::vector<uint8_t> overFamily5 = PackSuf(K61, Image(FAMILY5_IMAGE_LIMIT + 512));
    // An image 512 bytes over the family-5 limit still passes, because only SUF_PAYLOAD_LIMIT is
    // checked here.
    EXPECT_EQ(CheckFirmwareFile(overFamily5, Expect(K61)), FileFault::None);
}

}  // namespace
