// The process-wide buffers through a load, descrambling runs and releases.
#include "firmware/image_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"

namespace {

// K61 is a device-table pair. K87 shares its VID but has another PID, so a header written for one
// fails the id check against the other.
constexpr UsbIds K61{0x6C20, 0x1A01};
constexpr UsbIds K87{0x6C20, 0xE110};

std::vector<uint8_t> Bytes(std::span<const uint8_t> s) {
    return {s.begin(), s.end()};
}

// Keeps only the first n bytes; used to build files that end inside the header.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

// Byte i is seed + 13 * i modulo 256, so seed 1 gives 1, 14, 27. Different seeds give images that
// can be told apart.
std::vector<uint8_t> PlainImage(uint32_t length, uint8_t seed) {
    std::vector<uint8_t> image(length);
    for (uint32_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(seed + i * 13);
    return image;
}

// Every test starts and ends with the three buffers empty.
class ImageBuffers : public testing::Test {
protected:
    // The three buffers are process-wide, so each test empties them before it starts and again
    // when it ends. Otherwise contents would carry over from one test to the next.
    void SetUp() override { ReleaseAll(); }
    void TearDown() override { ReleaseAll(); }
    static void ReleaseAll() {
        g_APROMBuff.Release();
        g_DecAPROMBuff.Release();
        g_TempBuff.Release();
    }

    // Loads a K61 file and descrambles it: the "image ready" state.
    void LoadAndDecode() {
        // LoadUpdateFile puts the raw file bytes into g_APROMBuff and reports the ids from its
        // header. DecFirmwareImage with flag 1 and K61 checks that header and writes the
        // descrambled payload to g_DecAPROMBuff, returning 1 on success.
        fileA = PackSuf(K61, PlainImage(1500, 1));
        UsbIds ids{};
        ASSERT_TRUE(LoadUpdateFile(dir.Write("a.suf", fileA), ids));
        ASSERT_EQ(DecFirmwareImage(g_APROMBuff.bytes(), 1, K61, g_DecAPROMBuff), 1);
    }

    CTestDir dir;
    std::vector<uint8_t> fileA;
};

// Releasing clears the loaded file and the descrambled image, but g_TempBuff keeps its 10 bytes.
TEST_F(ImageBuffers, ReleaseFreesFileAndImageButNotScratch) {
    LoadAndDecode();
    g_TempBuff.Allocate(10);
    ReleaseFirmwareBuffers();
    EXPECT_TRUE(g_APROMBuff.empty());
    EXPECT_TRUE(g_DecAPROMBuff.empty());
    EXPECT_EQ(g_TempBuff.size(), 10u);
}

// With no file in g_APROMBuff, the release leaves g_DecAPROMBuff as it was, so the release depends
// on a loaded file.
TEST_F(ImageBuffers, ReleaseDoesNothingWhileNoFileIsLoaded) {
    g_DecAPROMBuff.Assign({1, 2, 3});
    ReleaseFirmwareBuffers();
    EXPECT_EQ(Bytes(g_DecAPROMBuff.bytes()), (std::vector<uint8_t>{1, 2, 3}));
}

// Descrambling only reads the loaded file, so a second run from the same g_APROMBuff gives the
// same image and the file bytes stay unchanged.
TEST_F(ImageBuffers, TwoDescramblesOfOneLoadGiveTheSameImageAndKeepTheFile) {
    LoadAndDecode();
    const std::vector<uint8_t> first = Bytes(g_DecAPROMBuff.bytes());
    EXPECT_EQ(first, PlainImage(1500, 1));
    EXPECT_EQ(Bytes(g_APROMBuff.bytes()), fileA);

    ASSERT_EQ(DecFirmwareImage(g_APROMBuff.bytes(), 1, K61, g_DecAPROMBuff), 1);
    EXPECT_EQ(Bytes(g_DecAPROMBuff.bytes()), first);
    EXPECT_EQ(Bytes(g_APROMBuff.bytes()), fileA);
}

// The file names K61 but the device given is K87, so the check under flag 1 fails, 0 comes back
// and the previous image is kept.
TEST_F(ImageBuffers, RefusedDescrambleKeepsThePreviousImage) {
    LoadAndDecode();
    const std::vector<uint8_t> before = Bytes(g_DecAPROMBuff.bytes());
    EXPECT_EQ(DecFirmwareImage(g_APROMBuff.bytes(), 1, K87, g_DecAPROMBuff), 0);
    EXPECT_EQ(Bytes(g_DecAPROMBuff.bytes()), before);
}

// Each failed load must leave the ids passed in and both buffers exactly as they were.
TEST_F(ImageBuffers, UnreadableOrNamelessFileChangesNothing) {
    LoadAndDecode();
    const std::vector<uint8_t> image = Bytes(g_DecAPROMBuff.bytes());
    // 0x13 bytes stops one byte short of the end of the id field at 0x10 to 0x13.
    const std::vector<uint8_t> tooShort = Truncated(PackSuf(K87, {}), 0x13);

    const std::pair<const char*, std::string> cases[] = {
        {"missing file", dir.Path("missing.suf")},
        {"directory", dir.Path("")},
        {"0x13-byte file", dir.Write("short.suf", tooShort)},
    };
    for (const auto& [what, path] : cases) {
        SCOPED_TRACE(what);
        UsbIds ids{0x1111, 0x2222};
        EXPECT_FALSE(LoadUpdateFile(path, ids));
        EXPECT_EQ(ids, (UsbIds{0x1111, 0x2222}));
        EXPECT_EQ(Bytes(g_APROMBuff.bytes()), fileA);
        EXPECT_EQ(Bytes(g_DecAPROMBuff.bytes()), image);
    }
}

// 0x14 bytes reach just past the id field, which is enough to load, but the file is shorter than
// the 512-byte header, so no image can be descrambled from it.
TEST_F(ImageBuffers, FileJustLongEnoughToNameItsTargetLoads) {
    const std::vector<uint8_t> file = Truncated(PackSuf(K87, {}), 0x14);
    UsbIds ids{};
    ASSERT_TRUE(LoadUpdateFile(dir.Write("ids.suf", file), ids));
    EXPECT_EQ(ids, K87);
    EXPECT_EQ(Bytes(g_APROMBuff.bytes()), file);
    // Loaded, but no image can come from it.
    EXPECT_EQ(DecFirmwareImage(g_APROMBuff.bytes(), 0, K87, g_DecAPROMBuff), 0);
}

// Replacing an already loaded file empties g_DecAPROMBuff, so the image descrambled from file A
// cannot stay beside file B.
TEST_F(ImageBuffers, LoadReplacingAFileReleasesTheOldImage) {
    LoadAndDecode();
    const std::vector<uint8_t> fileB = PackSuf(K87, PlainImage(700, 9));
    UsbIds ids{};
    ASSERT_TRUE(LoadUpdateFile(dir.Write("b.suf", fileB), ids));
    EXPECT_EQ(ids, K87);
    EXPECT_EQ(Bytes(g_APROMBuff.bytes()), fileB);
    EXPECT_TRUE(g_DecAPROMBuff.empty());
}

// Unlike the replacement case, a load with nothing loaded before leaves an existing image alone.
TEST_F(ImageBuffers, LoadWithNoFileLoadedKeepsAnExistingImage) {
    g_DecAPROMBuff.Assign({7, 8, 9});
    UsbIds ids{};
    ASSERT_TRUE(LoadUpdateFile(dir.Write("a.suf", PackSuf(K61, PlainImage(100, 3))), ids));
    EXPECT_EQ(Bytes(g_DecAPROMBuff.bytes()), (std::vector<uint8_t>{7, 8, 9}));
}

// LoadUpdateFile takes the oversized file whole. DecFirmwareImage refuses its payload and keeps
// the previous output, which here is the empty buffer.
TEST_F(ImageBuffers, LoadTakesAFileOverThePayloadLimitWhichDescramblingThenRefuses) {
    const std::vector<uint8_t> big = PackSuf(K61, PlainImage(SUF_PAYLOAD_LIMIT + 512, 5));
    UsbIds ids{};
    ASSERT_TRUE(LoadUpdateFile(dir.Write("big.suf", big), ids));
    EXPECT_EQ(g_APROMBuff.size(), big.size());
    EXPECT_EQ(DecFirmwareImage(g_APROMBuff.bytes(), 1, K61, g_DecAPROMBuff), 0);
    EXPECT_TRUE(g_DecAPROMBuff.empty());
}

}  // namespace
