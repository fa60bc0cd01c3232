// Whole-file reading and writing (with injected short and failing writes), and file names with
// characters outside ASCII, through the platform's own file calls.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "support/test_bytes.h"
#include "support/test_platform.h"

namespace {

// Each case starts `out` as PREVIOUS_IMAGE, so a refused read that wrote anything into `out` shows
// up.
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
    // The limit is inclusive: the 5000-byte file is read with maxBytes 5000 and refused as
    // TooLarge with 4999.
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
        // A successful read must give exactly the file's bytes, including none for the empty file.
        if (c.expected == FileReadError::None) {
            EXPECT_EQ(out, CTestDir::Read(c.path));
        } else {
            EXPECT_EQ(out, PREVIOUS_IMAGE);
        }
    }
}

// Three bytes over a 4096-byte file must leave a 3-byte file, so the old tail must not survive.
TEST(WriteWholeFile, ReplacesALongerFileWithExactlyTheBytes) {
    CTestDir dir;
    const std::string path = dir.Write("out.bin", PlainImage(4096));
    const std::vector<uint8_t> bytes = {1, 2, 3};
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    EXPECT_EQ(CTestDir::Read(path), bytes);
}

// Both a directory and a path whose parent folders do not exist must give false.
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
    // The folder is created through PathFromUtf8, so the Korean name must round-trip through the
    // platform's own conversion.
    ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(folder)));
    const std::string path = folder + "/" + fileName;
    const std::vector<uint8_t> bytes = PlainImage(700);
    ASSERT_TRUE(WriteWholeFile(path, bytes));

    // The system lists the names as they were meant, not as bytes of another code page.
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder)))
        listed.push_back(Utf8FromPath(entry.path().filename()));
    EXPECT_EQ(listed, std::vector<std::string>{fileName});
    // A UTF-8 path converted to a system path and back must come out unchanged.
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(path)), path);

    std::vector<uint8_t> read;
    EXPECT_EQ(ReadWholeFile(path, read), FileReadError::None);
    EXPECT_EQ(read, bytes);

    // Appending through OpenFileUtf8 must reach the same file: its size grows from 700 to 701.
    std::FILE* appended = OpenFileUtf8(path, "ab");
    ASSERT_NE(appended, nullptr);
    std::fputc(0x5A, appended);
    std::fclose(appended);
    EXPECT_EQ(std::filesystem::file_size(PathFromUtf8(path)), bytes.size() + 1);
}

// Names in the folder, so a test sees a temporary file left behind.
std::vector<std::string> FolderNames(const std::string& folder) {
    // Sorted, so comparisons do not depend on the order the directory lists its entries.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Injected writes: at most 7 bytes per call, and a failure (disk full) once 100 bytes are in.
std::atomic<std::size_t> g_bytesWritten{0};
std::atomic<std::size_t> g_failAfter{0};  // 0: never fail

// Passes at most 7 bytes to the real write call, so WriteWholeFile must loop on short writes. Once
// a limit is set and reached, the call fails with ENOSPC and writes nothing. With g_failAfter 100,
// fourteen calls write 98 bytes and the fifteenth brings the total to 105, so the sixteenth fails.
std::ptrdiff_t InjectedWrite(FileWriteTarget file, const void* data, std::size_t n) {
    const std::size_t failAfter = g_failAfter.load();
    if (failAfter != 0 && g_bytesWritten.load() >= failAfter) {
        errno = ENOSPC;
        return -1;
    }
    const std::ptrdiff_t done = SystemFileWrite(file, data, std::min<std::size_t>(n, 7));
    if (done > 0)
        g_bytesWritten += static_cast<std::size_t>(done);
    return done;
}

class InjectedWrites : public testing::Test {
protected:
    // Each test starts with nothing counted and no failure armed.
    void SetUp() override {
        g_bytesWritten = 0;
        g_failAfter = 0;
        SetFileWriteCall(InjectedWrite);
    }
    void TearDown() override { SetFileWriteCall(nullptr); }
};

TEST_F(InjectedWrites, FailureHalfwayLeavesTheEarlierFileAndNoTemporaryFile) {
    // Runs once over an existing file and once with no file, each in a fresh directory.
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "over an earlier file" : "a new file");
        CTestDir dir;
        const std::vector<uint8_t> before = PlainImage(300);
        const std::string path = dir.Path("Aprom.bin");
        if (earlier)
            dir.Write("Aprom.bin", before);
        // Reset after dir.Write, so only the write under test is counted, whether or not dir.Write
        // goes through the injected call.
        g_bytesWritten = 0;
        g_failAfter = 100;

        EXPECT_FALSE(WriteWholeFile(path, PlainImage(4096)));
        EXPECT_GE(g_bytesWritten.load(), 100u);  // the failure came part-way
        // The old 300 bytes must survive, and only Aprom.bin may remain. With no earlier file the
        // folder must stay empty.
        if (earlier) {
            EXPECT_EQ(CTestDir::Read(path), before);
            EXPECT_EQ(FolderNames(dir.Path("")), std::vector<std::string>{"Aprom.bin"});
        } else {
            EXPECT_TRUE(FolderNames(dir.Path("")).empty());
        }
    }
}

// 1000 bytes at 7 per call take 143 calls: 142 full ones (994 bytes) and a last one of 6.
// Afterwards only out.bin may be in the folder.
TEST_F(InjectedWrites, ShortWritesAreContinuedToTheLastByte) {
    CTestDir dir;
    const std::string path = dir.Write("out.bin", PlainImage(10));
    const std::vector<uint8_t> bytes = PlainImage(1000);
    ASSERT_TRUE(WriteWholeFile(path, bytes));
    EXPECT_EQ(CTestDir::Read(path), bytes);
    EXPECT_EQ(FolderNames(dir.Path("")), std::vector<std::string>{"out.bin"});
}

}  // namespace
