// orvik-suf run as a process: the files it writes, what it prints and its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"
#include "run_process.h"

namespace {

using RunResult = ProcessResult;

// Copies the bytes into a std::string char for char, so a header slice can be compared with a
// literal and is printed as text when the check fails.
std::string AsText(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every run starts the tool built at ORVIK_SUF_PATH and hands the case's test folder to
// RunProcess, which returns the exit code with what the tool printed on stdout and stderr.
RunResult RunSuf(const CTestDir& dir, const std::vector<std::string>& args) {
    return RunProcess(ORVIK_SUF_PATH, args, dir);
}

// A fixed image whose bytes depend on their position and, through i >> 8, on which 256-byte
// stretch they fall in, so a shifted or reordered copy does not compare equal; for i = 300 the
// byte is (9300 + 1) mod 256 = 85.
std::vector<uint8_t> PlainImage(uint32_t length) {
    std::vector<uint8_t> image(length);
    for (uint32_t i = 0; i < length; ++i)
        image[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    return image;
}

// True only when stderr starts with the tool's prefix and its first newline is its last character,
// i.e. one line; a message that does not end in a newline fails, since find gives npos rather than
// size() - 1.
bool IsOneErrorLine(const std::string& err) {
    return err.rfind("orvik-suf: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

// The tool's file is compared with the library's PackSuf as well as unpacked again, for sizes from
// one byte up to the largest payload allowed.
TEST(OrvikSuf, PackThenUnpackGivesBackTheImageByteForByte) {
    // An empty image is refused (see the refused files below).
    const uint32_t sizes[] = {1, 512, 1300, SUF_PAYLOAD_LIMIT};
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        CTestDir dir;
        const std::vector<uint8_t> image = PlainImage(size);
        const std::string imagePath = dir.Write("image.bin", image);
        const std::string suf = dir.Path("out.suf");
        const std::string back = dir.Path("back.bin");

        const RunResult packed =
            RunSuf(dir, {"pack", "--vid", "6C20", "--pid", "1A01", imagePath, suf});
        // ASSERT rather than EXPECT: without a packed file the unpack below would only repeat the
        // failure.
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        // The bare "6C20" must be read as hex, since the header is expected to hold 0x6C20.
        EXPECT_EQ(CTestDir::Read(suf), PackSuf({0x6C20, 0x1A01}, image));

        const RunResult unpacked = RunSuf(dir, {"unpack", suf, back});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err;
        EXPECT_EQ(CTestDir::Read(back), image);
    }
}

// Paths containing Hangul and a space must reach the tool intact through the child's arguments and
// be opened by it, for writing and for reading.
TEST(OrvikSuf, FileNamesWithKoreanCharactersAndSpacesReachTheFiles) {
    CTestDir dir;
    const std::vector<uint8_t> image = PlainImage(300);
    const std::string imagePath = dir.Write("펌웨어 이미지.bin", image);
    const std::string suf = dir.Path("업데이트_0105.suf");
    const RunResult packed =
        RunSuf(dir, {"pack", "--vid", "6C20", "--pid", "1A01", imagePath, suf});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(CTestDir::Read(suf), PackSuf({0x6C20, 0x1A01}, image));

    const RunResult info = RunSuf(dir, {"info", suf});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // info must look this vid/pid pair up and print the model's name as a whole line.
    EXPECT_NE(info.out.find("model: Orvik K61 Wired\n"), std::string::npos) << info.out;
}

// Both spellings, a 0x or 0X prefix in lowercase as separate arguments and bare uppercase joined
// by '=', must give the same header bytes.
TEST(OrvikSuf, PackWritesPidAt0x10AndVidAt0x12WhateverTheHexSpelling) {
    const std::vector<std::vector<std::string>> spellings = {
        {"--vid", "0x6c20", "--pid", "0X1a01"},
        {"--vid=6C20", "--pid=1A01"},
    };
    for (const auto& ids : spellings) {
        SCOPED_TRACE(ids[0]);
        CTestDir dir;
        const std::string imagePath = dir.Write("image.bin", PlainImage(64));
        const std::string suf = dir.Path("out.suf");
        std::vector<std::string> args = {"pack"};
        args.insert(args.end(), ids.begin(), ids.end());
        args.insert(args.end(), {imagePath, suf});
        ASSERT_EQ(RunSuf(dir, args).exitCode, 0);

        const std::vector<uint8_t> file = CTestDir::Read(suf);
        // The file holds exactly the fixed header followed by the 64 image bytes.
        ASSERT_EQ(file.size(), SUF_HEADER_LEN + 64);
        EXPECT_EQ(AsText({file.begin(), file.begin() + 12}), "OVK-SUF-V1.0");
        // The ids are stored low byte first: pid 0x1A01 as 0x01 then 0x1A, vid 0x6C20 as 0x20 then
        // 0x6C.
        EXPECT_EQ(file[0x10], 0x01);
        EXPECT_EQ(file[0x11], 0x1A);
        EXPECT_EQ(file[0x12], 0x20);
        EXPECT_EQ(file[0x13], 0x6C);
    }
}

TEST(OrvikSuf, InfoNamesTheModelOfATableIdAndSaysWhenThereIsNone) {
    CTestDir dir;
    const std::string known = dir.Write("k87.suf", PackSuf({0x6C20, 0xE110}, PlainImage(100)));
    const RunResult r = RunSuf(dir, {"info", known});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("signature: OVK-SUF-V1.0 (valid)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vid: 0x6C20"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pid: 0xE110"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("payload: 100 bytes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("model: Orvik K87 Tenkeyless\n"), std::string::npos) << r.out;

    // A pair missing from the table still succeeds and prints a placeholder in place of the model.
    const std::string unknown = dir.Write("x.suf", PackSuf({0x1234, 0x5678}, PlainImage(1)));
    const RunResult u = RunSuf(dir, {"info", unknown});
    EXPECT_EQ(u.exitCode, 0) << u.err;
    EXPECT_NE(u.out.find("model: (not in the device table)"), std::string::npos) << u.out;
}

TEST(OrvikSuf, UnpackWithoutCheckAcceptsAForeignSignature) {
    CTestDir dir;
    std::vector<uint8_t> file = PackSuf({0x6C20, 0x1A01}, PlainImage(700));
    file[0] = 'X';
    const std::string suf = dir.Write("foreign.suf", file);
    const std::string back = dir.Path("back.bin");
    // With --no-check the signature is not compared, so a file whose byte 0 was overwritten still
    // unpacks to the same payload; the option also works after the two paths.
    const RunResult r = RunSuf(dir, {"unpack", suf, back, "--no-check"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CTestDir::Read(back), PlainImage(700));
}

TEST(OrvikSuf, RefusedFilesExitWithOneAndOneErrorLineAndWriteNothing) {
    CTestDir dir;
    std::vector<uint8_t> foreign = PackSuf({0x6C20, 0x1A01}, PlainImage(700));
    // Flipping the low bit of byte 11, the last of the 12 signature bytes, gives a signature that
    // differs in its last character only.
    foreign[11] ^= 1;
    const std::string foreignSuf = dir.Write("foreign.suf", foreign);
    const std::vector<uint8_t> header = PackSuf({0x6C20, 0x1A01}, {});
    // One byte short of a full header.
    const std::string short511 =
        dir.Write("short511.suf", std::span(header).first(SUF_HEADER_LEN - 1));
    // 0x13 bytes end just before the vid's high byte at offset 0x13, so the ids cannot be read
    // whole.
    const std::string short13 = dir.Write("short13.suf", std::span(header).first(0x13));
    // One byte past the limit, both as a packed file to unpack and as a raw image to pack.
    const std::string overSuf =
        dir.Write("over.suf", PackSuf({0x6C20, 0x1A01}, PlainImage(SUF_PAYLOAD_LIMIT + 1)));
    const std::string overImage = dir.Write("over.bin", PlainImage(SUF_PAYLOAD_LIMIT + 1));
    // A valid header with no payload after it.
    const std::string headerOnly = dir.Write("header.suf", header);
    const std::string emptyImage = dir.Write("empty.bin", {});
    const std::string missing = dir.Path("missing.suf");
    const std::string out = dir.Path("result.bin");

    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"unpack of a wrong signature", {"unpack", foreignSuf, out}},
        {"unpack of a 511-byte file", {"unpack", short511, out}},
        {"unpack of a payload over the limit", {"unpack", overSuf, out}},
        {"unpack of a missing file", {"unpack", missing, out}},
        {"unpack of a directory", {"unpack", dir.Path(""), out}},
        {"pack of an image over the limit", {"pack", "--vid", "1", "--pid", "2", overImage, out}},
        {"pack of a missing image", {"pack", "--vid", "1", "--pid", "2", missing, out}},
        {"pack of an empty image", {"pack", "--vid", "1", "--pid", "2", emptyImage, out}},
        {"unpack of a header without image", {"unpack", headerOnly, out}},
        {"info of a header without image", {"info", headerOnly}},
        {"info of a 0x13-byte file", {"info", short13}},
        {"info of a 511-byte file", {"info", short511}},
        {"info of a missing file", {"info", missing}},
    };
    for (const auto& [what, args] : cases) {
        SCOPED_TRACE(what);
        const RunResult r = RunSuf(dir, args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(IsOneErrorLine(r.err)) << r.err;
        // Every case shares one output path, so a single case that wrote it would also fail the
        // cases after it.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(OrvikSuf, InfoOfAWrongSignatureDescribesItAndExitsWithOne) {
    CTestDir dir;
    std::vector<uint8_t> file = PackSuf({0x6C20, 0x1A01}, PlainImage(10));
    // Byte 3 is the '-' after the first three letters; info still prints the signature, with the
    // bad byte escaped, on stdout and then exits with 1.
    file[3] = 0x01;
    const RunResult r = RunSuf(dir, {"info", dir.Write("f.suf", file)});
    EXPECT_EQ(r.exitCode, 1);
    // The doubled backslash is the C++ escape: the output holds a backslash followed by x01.
    EXPECT_NE(r.out.find("signature: OVK\\x01SUF-V1.0 (not the update file signature)"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(IsOneErrorLine(r.err)) << r.err;
}

// Exit code 2 with the usage separates wrong arguments from refused files, which exit with 1.
TEST(OrvikSuf, BadArgumentsExitWithTwoAndTheUsage) {
    CTestDir dir;
    const std::string image = dir.Write("image.bin", PlainImage(10));
    const std::string out = dir.Path("out.suf");
    // Covered: no command, an unknown one, missing ids, non-hex digits, a vid of 10000 hex (65536,
    // past 16 bits), a bare 0x, missing or extra paths, and options the command does not take.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", image},
        {"pack", image, out},
        {"pack", "--vid", "1", image, out},
        {"pack", "--vid", "0xZZ", "--pid", "1", image, out},
        {"pack", "--vid", "10000", "--pid", "1", image, out},
        {"pack", "--vid", "0x", "--pid", "1", image, out},
        {"pack", "--vid", "1", "--pid", "2", image},
        {"pack", "--pid"},
        {"unpack", image},
        {"unpack", image, out, "extra"},
        {"unpack", "--vid", "1", image, out},
        {"info"},
        {"info", "--bogus", image},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const RunResult r = RunSuf(dir, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("usage: orvik-suf"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// Unlike the usage after an error, which goes to stderr with exit 2, --help writes it to stdout
// and exits with 0.
TEST(OrvikSuf, HelpPrintsTheUsageAndSucceeds) {
    CTestDir dir;
    const RunResult r = RunSuf(dir, {"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("usage: orvik-suf pack --vid V --pid P IMAGE OUT.suf"), std::string::npos)
        << r.out;
}

}  // namespace
