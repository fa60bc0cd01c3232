// Shared fixture of the ISP tests: a virtual bus on a virtual clock, the report trace
// captured line by line, messages and progress recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/config.h"
#include "hid/clock.h"
#include "hid/hid_backend.h"
#include "hid/report_trace.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"
#include "isp/device_update.h"

namespace isp_test {

class CRecordingProgress : public IProgressSink {
public:
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int pos) override { positions.push_back(pos); }
    std::vector<int> positions;
};

// Lower-case hex of bytes, as the trace writes them.
inline std::string Hex(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0xF]);
    }
    return s;
}

inline std::string IdsText(UsbIds ids) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%04x", ids.vid, ids.pid);
    return buf;
}

// The trace line of a written report: report id 0, then the 64-byte packet whose leading
// bytes are `head` (the rest zero unless `tail` continues it from offset 8).
inline std::string WriteLine(UsbIds ids, std::vector<uint8_t> packet) {
    packet.resize(64, 0);
    std::vector<uint8_t> report{0};
    report.insert(report.end(), packet.begin(), packet.end());
    return "W " + IdsText(ids) + " " + Hex(report);
}

inline std::vector<uint8_t> Le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Packet head: command, length, mode, 0, address (LE32), then `rest` from offset 8.
inline std::vector<uint8_t> Head(uint8_t command, uint8_t length, uint8_t mode, uint32_t address,
                                 std::vector<uint8_t> rest = {}) {
    std::vector<uint8_t> p{command, length, mode, 0};
    for (uint8_t b : Le32(address))
        p.push_back(b);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// Deterministic filler so every image byte differs from its neighbours.
inline std::vector<uint8_t> TestImage(std::size_t n, uint32_t seed = 0x2545F491u) {
    std::vector<uint8_t> out(n);
    uint32_t s = seed;
    for (auto& b : out) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        b = static_cast<uint8_t>(s);
    }
    return out;
}

// Records the pauses asked of the process clock; the bus charges its latency elsewhere.
class CPauseRecorder : public IClock {
public:
    explicit CPauseRecorder(IClock& inner) : m_inner(inner) {}
    int64_t NowMs() override { return m_inner.NowMs(); }
    void SleepMs(int64_t ms) override {
        pauses.push_back(ms);
        m_inner.SleepMs(ms);
    }
    std::vector<int64_t> pauses;

private:
    IClock& m_inner;
};

class IspBusTest : public ::testing::Test {
protected:
    IspBusTest() : bus(clock) {}

    void SetUp() override {
        SetClock(&clock);
        SetHidBackend(&bus);
        SetReportTraceSink([this](std::string_view line) { trace.emplace_back(line); });
        dev.m_pfnMessage = [this](const std::string& text) { messages.push_back(text); };
        dev.m_pProgress = &progress;
        m_pSavedImage = g_pLdromImage;
        m_nSavedSize = g_nLdromSize;
    }
    void TearDown() override {
        // A test may point the loader image at its own buffer; it dies with the test.
        g_pLdromImage = m_pSavedImage;
        g_nLdromSize = m_nSavedSize;
        CloseReportTrace();
        EXPECT_EQ(bus.OpenHandleCount(), 0) << "an exchange left a handle open";
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }

    CSimDevice& AddLoader(int family, UsbIds app = {0x6C20, 0x1A01}, int latencyMs = 0) {
        SimDeviceConfig cfg;
        cfg.vid = app.vid;
        cfg.pid = app.pid;
        cfg.family = family;
        cfg.startInLoader = true;
        cfg.latencyMs = latencyMs;
        return bus.AddDevice(cfg);
    }
    CSimDevice& AddApplication(UsbIds app, bool ldromHoldsLoader = false, int latencyMs = 0) {
        SimDeviceConfig cfg;
        cfg.vid = app.vid;
        cfg.pid = app.pid;
        cfg.ldromHoldsLoader = ldromHoldsLoader;
        cfg.latencyMs = latencyMs;
        cfg.name = "app" + std::to_string(app.pid);
        return bus.AddDevice(cfg);
    }
    // Makes the next exchange with `device` (plus `after` more) meet `kind`.
    static void FaultAt(CSimDevice& device, SimFault::Kind kind, int after = 0) {
        device.SetFault({kind, device.ExchangeCount() + 1 + after});
    }

    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : trace)
            if (l.rfind(prefix, 0) == 0)
                out.push_back(l);
        return out;
    }
    std::vector<std::string> Writes() const { return Lines("W "); }
    // Written reports whose packet carries this command code.
    std::vector<std::string> WritesOf(uint8_t command) const {
        std::vector<std::string> out;
        const std::string code = Hex(std::vector<uint8_t>{0, command});
        for (const auto& l : Writes())
            if (l.compare(12, 4, code) == 0)
                out.push_back(l);
        return out;
    }

    CVirtualClock clock;
    CVirtualBus bus;
    CDeviceUpdate dev{CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1};
    std::vector<std::string> trace;
    std::vector<std::string> messages;
    CRecordingProgress progress;

private:
    const uint8_t* m_pSavedImage = nullptr;
    uint32_t m_nSavedSize = 0;
};

}  // namespace isp_test
