// Host cost of programming a full APROM image through a simulated family-3 loader: every
// 56-byte chunk is one whole exchange (enumerate, open, write, read, close). Latency is zero
// and the clock virtual, so the figure is the program's own work per exchange.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "full_image.h"
#include "hid/clock.h"
#include "hid/hid_backend.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "isp/device_update.h"

namespace {

void BM_ProgramFullApromFamily3(benchmark::State& state) {
    CVirtualClock clock;
    CVirtualBus bus(clock);
    SetClock(&clock);
    SetHidBackend(&bus);
    SimDeviceConfig cfg;
    cfg.family = 3;
    cfg.startInLoader = true;
    cfg.latencyMs = 0;
    bus.AddDevice(cfg);
    g_DecAPROMBuff.Assign(FullImage());
    CDeviceUpdate dev(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);

    // One erase and one exchange per 56-byte chunk.
    const int64_t exchangesPerRun = 1 + (kFullImageBytes + ISP_MAX_DATA - 1) / ISP_MAX_DATA;
    int64_t exchanges = 0;
    for (auto _ : state) {
        if (dev.ProgramAprom(3) != 1) {
            state.SkipWithError("programming failed");
            break;
        }
        exchanges += exchangesPerRun;
    }
    state.counters["exchanges_per_s"] =
        benchmark::Counter(static_cast<double>(exchanges), benchmark::Counter::kIsRate);
    state.counters["s_per_exchange"] = benchmark::Counter(
        static_cast<double>(exchanges), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);

    g_DecAPROMBuff.Release();
    SetHidBackend(nullptr);
    SetClock(nullptr);
}
BENCHMARK(BM_ProgramFullApromFamily3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
