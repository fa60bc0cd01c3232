// Whole-file reading and writing, and file names with characters outside ASCII, through the
// platform's own file calls.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "support/test_platform.h"

namespace {

std::vector<uint8_t> PlainImage(uint32_t length) {
    std::vector<uint8_t> image(length);
    for (uint32_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    return image;
}

// The sentinel a refused call must leave in place.
const std::vector<uint8_t> PREVIOUS_IMAGE = {0xDE, 0xAD, 0xBE, 0xEF};

TEST(ReadWholeFile, ReadsRegularFilesAndRefusesEverythingElseWithoutTouchingOut) {
    CTestDir dir;
    const std::vector<uint8_t> content = PlainImage(5000);
    const std::string regular = dir.Write("image.bin", content);
    const std::string empty = dir.Write("empty.bin", {});
    const CPipeStandIn pipe(dir.Path(""));
    ASSERT_TRUE(pipe.ok());

    struct Case {
        const char* what;
        std::string path;
        uint64_t maxBytes;
        FileReadError expected;
    };
    const Case cases[] = {
        {"regular file", regular, 1 << 20, FileReadError::None},
        {"file of exactly maxBytes", regular, 5000, FileReadError::None},
        {"empty file", empty, 1 << 20, FileReadError::None},
        {"file one byte over maxBytes", regular, 4999, FileReadError::TooLarge},
        {"missing file", dir.Path("missing.bin"), 1 << 20, FileReadError::CannotOpen},
        {"directory", dir.Path(""), 1 << 20, FileReadError::IsDirectory},
        {"pipe without a writer", pipe.Path(), 1 << 20, FileReadError::CannotOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> out = PREVIOUS_IMAGE;
        EXPECT_EQ(ReadWholeFile(c.path, out, c.maxBytes), c.expected);
        if (c.expected == FileReadError::None) {
            EXPECT_EQ(out, CTestDir::Read(c.path));
        } else {
            EXPECT_EQ(out, PREVIOUS_IMAGE);
        }
    }
}

TEST(WriteWholeFile, ReplacesALongerFileWithExactlyTheBytes) {
    CTestDir dir;
    const std::string path = dir.Write("out.bin", PlainImage(4096));
    const std::vector<uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    EXPECT_EQ(CTestDir::Read(path), bytes);
}

TEST(WriteWholeFile, FailsForADirectoryOrAMissingFolder) {
    CTestDir dir;
    const std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(WriteWholeFile(dir.Path(""), bytes));
    EXPECT_FALSE(WriteWholeFile(dir.Path("no/such/folder.bin"), bytes));
}

TEST(FileNames, KoreanFolderAndFileNamesReachTheSystemIntact) {
    CTestDir dir;
    const std::string folderName = "펌웨어";
    const std::string fileName = "업데이트_0105.suf";
    const std::string folder = dir.Path(folderName);
    ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(folder)));
    const std::string path = folder + "/" + fileName;
    const std::vector<uint8_t> bytes = PlainImage(700);
    ASSERT_TRUE(WriteWholeFile(path, bytes));

    // The system lists the names as they were meant, not as bytes of another code page.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder)))
        listed.push_back(Utf8FromPath(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{fileName});
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(path)), path);

    std::vector<uint8_t> read;
    EXPECT_EQ(ReadWholeFile(path, read), FileReadError::None);
    EXPECT_EQ(read, bytes);

    std::FILE* appended = OpenFileUtf8(path, "ab");
    ASSERT_NE(appended, nullptr);
    std::fputc(0x5A, appended);
    std::fclose(appended);
    EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(path)), bytes.size() + 1);
}

}  // namespace
