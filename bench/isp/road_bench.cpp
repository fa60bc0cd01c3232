// The full road of a full-size image (0x1F000 bytes: the erase, its pause and one exchange
// per 56-byte chunk) on the virtual bus in real time, against its floor: what the hardware
// takes at the same time per exchange (every exchange's latency plus the erase pause). The
// time beyond the floor is the program's and the simulator's own.
//
//   road_bench [LATENCY_MS]   prints exchanges=N seconds=S floor=F ratio=S/F beyond_floor=S-F
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "full_image.h"
#include "hid/clock.h"
#include "hid/sim/virtual_bus.h"
#include "isp/device_update.h"

namespace {

// The loader's erase pause for this length: 40 ms per started 2 KB page.
constexpr double kErasePauseS = (kFullImageBytes / 2048 + 1) * 0.040;

}  // namespace

int main(int argc, char** argv) {
    const long latencyMs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2;
    if (latencyMs < 0 || latencyMs > 1000) {
        std::fprintf(stderr, "usage: road_bench [LATENCY_MS]\n");
        return 2;
    }
    CVirtualBus bus(Clock());
    SetHidBackend(&bus);
    SimDeviceConfig cfg;
    cfg.family = 3;
    cfg.startInLoader = true;
    cfg.latencyMs = static_cast<int>(latencyMs);
    CSimDevice& device = bus.AddDevice(cfg);
    g_DecAPROMBuff.Assign(FullImage());
    CDeviceUpdate dev(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);

    const auto start = std::chrono::steady_clock::now();
    const int programmed = dev.ProgramAprom(3);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    SetHidBackend(nullptr);
    if (programmed != 1) {
        std::fprintf(stderr, "road_bench: programming failed\n");
        return 1;
    }
    const int exchanges = device.ExchangeCount();
    const double floor = exchanges * (latencyMs / 1000.0) + kErasePauseS;
    std::printf("exchanges=%d seconds=%.3f floor=%.3f ratio=%.4f beyond_floor=%.3f\n", exchanges,
                spent.count(), floor, spent.count() / floor, spent.count() - floor);
    return 0;
}
