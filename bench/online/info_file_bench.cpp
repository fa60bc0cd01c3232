// Reading the downloaded info file (LoadFirmwareInfo: read, decode, split, keep, sort) at the
// size cap: 1 MiB of empty lines, and 100,000 short usable lines. Besides the time, the peak
// of heap bytes held during one load above what was held before it ("peak_heap_bytes"), from
// this program's own operator new and delete.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "online/firmware_info.h"
#include "platform/platform.h"

namespace {

// Running total of usable heap bytes held through this program's operator new and delete, and the
// highest total reached since the benchmark last reset it.
std::atomic<int64_t> g_heapNow{0};
std::atomic<int64_t> g_heapPeak{0};

// Adds the change to the total and raises the peak when the new total is above it;
// compare_exchange_weak reloads peak when it fails, so the loop ends once the peak is at least
// this total.
void Note(int64_t delta) {
    const int64_t now = g_heapNow.fetch_add(delta) + delta;
    int64_t peak = g_heapPeak.load();
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now)) {
    }
}

void* Allocate(std::size_t n) {
    // malloc(0) may return null, which would throw bad_alloc for a legal zero-size new, so at
    // least one byte is asked for.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p)
        throw std::bad_alloc();
    // Counts the usable size, not n, so allocator rounding is included, and Free subtracts the
    // same figure for the same pointer, keeping the total balanced.
    Note(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void Free(void* p) noexcept {
    if (!p)
        return;
    Note(-static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

std::string EmptyLines() {
    return std::string(INFO_FILE_LIMIT, '\n');
}

// 100,000 lines of ten bytes, each one the scan can use.
std::string ShortLines() {
    std::string text;
    text.reserve(1'000'000);
    for (int i = 0; i < 100'000; ++i) {
        char line[16];
        // Each line is ten bytes because i % 16 and i % 10 are single digits: i = 27 gives
        // "b\tB\t1.7\tf\n", so the text is exactly the 1,000,000 bytes reserved.
        std::snprintf(line, sizeof line, "%c\t%X\t1.%d\tf\n", 'a' + i % 26, i % 16, i % 10);
        text += line;
    }
    return text;
}

void BM_LoadInfoFile(benchmark::State& state, std::string (*make)()) {
    const std::string text = make();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orvik-info-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "QVNFWInfoV1.txt").string();
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    int64_t peak = 0;
    size_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The file is rewritten under paused timing on every iteration, so only LoadFirmwareInfo
        // is timed.
        if (!WriteWholeFile(path, bytes)) {
            state.SkipWithError("cannot write the info file");
            break;
        }
        std::vector<std::string> lines;
        const int64_t before = g_heapNow.load();
        // The peak restarts at the current total, so the figure read afterwards is the load's own
        // extra bytes.
        g_heapPeak = before;
        state.ResumeTiming();

        if (!LoadFirmwareInfo(path, lines)) {
            state.SkipWithError("the info file was not read");
            break;
        }

        state.PauseTiming();
        peak = std::max(peak, g_heapPeak.load() - before);
        kept = lines.size();
        // Dropping the kept lines here keeps their freeing out of the timed part and out of the
        // next load's baseline.
        lines = {};
        state.ResumeTiming();
    }
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    state.counters["lines_kept"] = static_cast<double>(kept);
    std::filesystem::remove_all(dir);
}

BENCHMARK_CAPTURE(BM_LoadInfoFile, one_MiB_of_empty_lines, EmptyLines)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadInfoFile, hundred_thousand_lines, ShortLines)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Replacing the global forms routes allocations made through these operators, including the
// library's own, through Allocate and Free; the sized deletes go to Free as well.
void* operator new(std::size_t n) {
    return Allocate(n);
}
void* operator new[](std::size_t n) {
    return Allocate(n);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p);
}

BENCHMARK_MAIN();
