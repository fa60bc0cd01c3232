// The firmware info file comes from the update server, or from whoever answers in its place:
// any bytes must be read, decoded, sorted and scanned without going out of bounds, and a
// line may only ever name a plain file in the data folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "online/firmware_info.h"

namespace {

void Require(bool holds) {
    if (!holds)
        __builtin_trap();
}

struct Fixture {
    std::string folder;
    std::string infoPath;
    Fixture() {
        char pattern[] = "/tmp/orvik-fuzz-info-XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        folder = pattern;
        infoPath = folder + "/" + std::string(INFO_FILE_NAME);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    // The last two bytes pick the PID looked up; all bytes are the downloaded file.
    const uint16_t pid =
        size >= 2 ? static_cast<uint16_t>(data[size - 2] | data[size - 1] << 8) : 0x1A01;
    // A plain write: the download's own flushed, renamed write would cost a disk sync per input.
    const int fd = open(f.infoPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Require(fd >= 0 && write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);
    std::vector<std::string> lines;
    Require(LoadFirmwareInfo(f.infoPath, lines));
    Require(access(f.infoPath.c_str(), F_OK) != 0);  // read once, then gone

    for (const bool skip : {false, true}) {
        InfoScan scan;
        ScanFirmwareInfo(
            lines, pid, skip, "https://updates.example", f.folder,
            [size] { return static_cast<uint32_t>(size); }, scan);
        if (!scan.strDownloadFile.empty()) {
            // The local file is a plain name directly in the data folder.
            Require(scan.strDownloadFile.rfind(f.folder + "/", 0) == 0);
            Require(IsSafeInfoFileName(scan.strDownloadFile.substr(f.folder.size() + 1)));
        }
    }
    for (const std::string& line : lines) {
        if (const auto parsed = ParseInfoLine(line))
            PercentEncode(parsed->strFile);
    }
    return 0;
}
