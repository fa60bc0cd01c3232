// Host cost of one exchange through the hidraw backend, as every ISP exchange makes it:
// enumeration by ids, the read and write opens, one 65-byte write, one read, both closes.
// The sysfs tree is a fake one of ten HID nodes (five two-interface keyboards, the target
// last); the target's /dev node is /dev/zero, which takes every write and answers every
// read at once, so the figure is the program's own work and no device's.
//
//   hidraw_bench [EXCHANGES]   prints the time per exchange
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hid/hid_cmd.h"
#include "hid/linux/hidraw_backend.h"
#include "hid_linux/fake_hid_tree.h"

namespace {

constexpr uint16_t kVid = 0x6C20;
constexpr uint16_t kPid = 0x1A01;
constexpr int kWarmUp = 200;

bool Exchange(const std::array<uint8_t, HID_PAYLOAD_LEN>& packet) {
    CHidCmd cmd;
    const bool ok = cmd.OpenDevice(kVid, kPid) == 1 && cmd.WriteReport(packet.data()) == 1 &&
                    cmd.ReadReport() == HID_REPORT_LEN;
    cmd.CloseDevice();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const long exchanges = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    if (exchanges <= 0) {
        std::fprintf(stderr, "usage: hidraw_bench [EXCHANGES]\n");
        return 2;
    }
    fake::CFakeHidTree tree;
    for (int port = 1; port <= 5; ++port) {
        const uint16_t pid = port == 5 ? kPid : static_cast<uint16_t>(0xE110 + port);
        tree.Add({.name = "hidraw" + std::to_string(2 * port - 2),
                  .pid = pid,
                  .descriptor = fake::KEYBOARD_DESCRIPTOR,
                  .port = port,
                  .usbInterface = 0});
        tree.Add({.name = "hidraw" + std::to_string(2 * port - 1),
                  .pid = pid,
                  .port = port,
                  .usbInterface = 1});
    }
    const std::string target = tree.Dev() + "/hidraw9";
    if (::unlink(target.c_str()) != 0 || ::symlink("/dev/zero", target.c_str()) != 0) {
        std::perror(target.c_str());
        return 1;
    }

    CHidrawBackend backend(tree.Sys(), tree.Dev());
    SetHidBackend(&backend);
    const std::array<uint8_t, HID_PAYLOAD_LEN> packet{0xF3, 4, 3};
    for (int i = 0; i < kWarmUp; ++i) {
        if (!Exchange(packet)) {
            std::fprintf(stderr, "hidraw_bench: the exchange failed\n");
            return 1;
        }
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < exchanges; ++i) {
        if (!Exchange(packet)) {
            std::fprintf(stderr, "hidraw_bench: exchange %ld failed\n", i);
            return 1;
        }
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    std::printf("%ld exchanges, %.1f us per exchange\n", exchanges, spent.count() / exchanges);
    SetHidBackend(nullptr);
    return 0;
}
