// Writes the demonstration APROM image: a plain binary of fixed content whose version bytes
// (offsets 0x100..0x102, read back by the application as its version) say 1.05. Packed into
// an update file at build time, it lets the simulated keyboard show a visible version change.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t DEMO_IMAGE_BYTES = 0x8000;
constexpr std::size_t VERSION_OFFSET = 0x100;
constexpr uint8_t DEMO_VERSION[3] = {0x01, 0x00, 0x05};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_demo_image OUT.bin\n");
        return 2;
    }
    std::vector<uint8_t> image(DEMO_IMAGE_BYTES);
    // A pattern that differs from erased flash (0xFF) and from one 56-byte chunk to the next,
    // so a misplaced or dropped chunk would show in a read-back.
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + 0x5A) & 0xFF);
    }
    for (std::size_t i = 0; i < 3; ++i)
        image[VERSION_OFFSET + i] = DEMO_VERSION[i];

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::fprintf(stderr, "gen_demo_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
