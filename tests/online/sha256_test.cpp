// SHA-256 from the system's cryptography and the hex form an info file gives it in.
#include "online/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Sha256, MatchesTheStandardDigestsAcrossTheBlockBoundaries) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // The bit length still fits the last block at 55 bytes, needs another one at 56.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.size());
        const std::vector<uint8_t> bytes(c.input.begin(), c.input.end());
        EXPECT_EQ(Sha256Hex(bytes), c.digest);
    }
}

TEST(Sha256, TheHexFormIsSixtyFourDigitsOfEitherCaseAndNothingElse) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = abc;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<uint8_t> bytes = {'a', 'b', 'c'};
    EXPECT_EQ(ParseSha256Hex(abc), Sha256(bytes));
    EXPECT_EQ(ParseSha256Hex(upper), Sha256(bytes));
    // One digit short, one too many, a letter past f, a blank or a CR in place of a digit.
    std::string spaced = abc, withCr = abc, withG = abc;
    spaced[0] = ' ';
    withCr[63] = '\r';
    withG[10] = 'g';
    for (const std::string& bad :
         {abc.substr(1), abc + "0", withG, std::string(), spaced, withCr}) {
        EXPECT_EQ(ParseSha256Hex(bad), std::nullopt) << bad;
    }
}

}  // namespace
