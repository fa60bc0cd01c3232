// The road tests' fixture: the controller on the virtual bus, a fake window and a virtual
// clock. Devices attached before ListenToBus() are simply present, as at program start.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/device_worker.h"
#include "app/event_loop.h"
#include "app/fake_view.h"
#include "app/recording_loop.h"
#include "app/semaphore.h"
#include "app/update_dlg.h"
#include "firmware/image_buffers.h"
#include "firmware/suf_file.h"
#include "firmware/temp_dir.h"
#include "hid/hid_backend.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"

namespace road {

constexpr UsbIds K61{0x6C20, 0x1A01};  // "Orvik K61 Wired"
constexpr const char* K61_NAME = "Orvik K61 Wired";
constexpr int64_t ROAD_LIMIT_MS = 120'000;

// An application image whose version bytes (0x100..0x102) are 2, 0x1A, 3: "Ver 2.1A3".
inline std::vector<uint8_t> Image(size_t size = 0x400) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<uint8_t>(i * 7 + 1);
    if (size >= 0x103) {
        image[0x100] = 2;
        image[0x101] = 0x1A;
        image[0x102] = 3;
    }
    return image;
}

// A worker held at a place until the test lets it go.
class CHold {
public:
    std::function<void()> Here() {
        return [this] {
            m_reached.release();
            m_go.acquire();
        };
    }
    void WaitReached() { m_reached.acquire(); }
    void Release() { m_go.release(); }

private:
    CSemaphore m_reached{0};
    CSemaphore m_go{0};
};

// Names parameterised cases after their `name` field.
template <typename T>
std::string CaseName(const ::testing::TestParamInfo<T>& info) {
    return info.param.name;
}

class UpdateRoad : public ::testing::Test {
protected:
    void SetUp() override {
        SetClock(&m_clock);
        SetHidBackend(&m_bus);
        g_TempBuff.Release();
        ReleaseFirmwareBuffers();
        m_loop.AddWakeSource([this] { return m_bus.NextEventTime(); }, [this] { m_bus.Pump(); });
        m_loop.SetBusyPredicate([this] { return m_dlg && m_dlg->AnyWorkerRunning(); });
        // Ticks and commands go to the controller the window shows, as CProgramHost wires them.
        m_loop.SetTimerHandler([this](int id) {
            if (CUpdateDlg* dlg = m_view.Controller())
                dlg->OnTimer(id);
        });
        m_loop.SetCommandHandler([this](int id) {
            if (CUpdateDlg* dlg = m_view.Controller())
                dlg->OnCommand(id);
        });
        m_dlg = std::make_unique<CUpdateDlg>(m_view, m_loopLog);
        m_dlg->SetProgramDir(m_dir.Path("data"));
        m_view.Attach(m_dlg.get());
    }
    void TearDown() override {
        if (m_dlg)
            m_dlg->WaitForWorkers();
        m_bus.Stop();
        m_view.Attach(nullptr);
        m_dlg.reset();
        ReleaseFirmwareBuffers();
        SetHidBackend(nullptr);
        SetClock(nullptr);
    }

    CSimDevice& Attach(SimDeviceConfig config) {
        config.name = "sim" + std::to_string(++m_devices);
        return m_bus.AddDevice(config);
    }
    static SimDeviceConfig Device(int family, UsbIds ids = K61, bool inLoader = false) {
        SimDeviceConfig config;
        config.vid = ids.vid;
        config.pid = ids.pid;
        config.family = family;
        config.startInLoader = inLoader;
        return config;
    }
    std::string File(const std::string& name, UsbIds ids, const std::vector<uint8_t>& image) {
        return m_dir.Write(name, PackSuf(ids, image));
    }

    // Hot-plug events from now on reach the controller through the window thread, as a
    // window's device notifications do; devices attached before are simply present.
    void ListenToBus() {
        m_bus.Start([this](const HotplugEvent& ev) {
            m_loop.Post([this, ev] {
                if (m_dlg)
                    m_dlg->OnDeviceChange(ev);
            });
        });
    }
    // A loader attached and an update file of `image` dropped on the window: the update is
    // requested and waits for its START.
    CSimDevice& DropOnTheLoader(const std::vector<uint8_t>& image) {
        CSimDevice& device = Attach(Device(3, K61, true));
        ListenToBus();
        m_dlg->OnInitDialog("");
        m_dlg->OnDropFiles({File("K61_0100_a.suf", K61, image)});
        Settle();
        return device;
    }
    // The start-up, up to the end of its identification on the device worker.
    void Start(const std::string& commandLine) {
        ListenToBus();
        m_dlg->OnInitDialog(commandLine);
        Settle();
    }
    // Runs the loop until the device worker's jobs have ended and the window thread has run
    // the rest of their handlers (a command that talks to the device has then had its say).
    void Settle() {
        ASSERT_TRUE(m_loop.RunUntil([this] { return !m_dlg->AnyWorkerRunning(); }, ROAD_LIMIT_MS));
    }
    bool RunUntilEnded(int64_t limitMs = ROAD_LIMIT_MS) {
        return m_loop.RunUntil([this] { return m_view.Ended().has_value(); }, limitMs);
    }
    bool RunUntil(const std::function<bool()>& done, int64_t limitMs = ROAD_LIMIT_MS) {
        return m_loop.RunUntil(done, limitMs);
    }
    // Statuses seen, in order, contain `expected` as a subsequence.
    void ExpectStatusesInOrder(const std::vector<std::string>& expected) {
        const std::vector<std::string> seen = m_view.Statuses();
        auto at = seen.begin();
        for (const std::string& text : expected) {
            at = std::find(at, seen.end(), text);
            ASSERT_NE(at, seen.end()) << "status \"" << text << "\" missing or out of order";
            ++at;
        }
    }

    CVirtualClock m_clock;
    CVirtualBus m_bus{m_clock};
    CEventLoop m_loop{m_clock};
    CRecordingLoop m_loopLog{m_loop, m_clock};
    CFakeView m_view{m_loop, m_clock};
    std::unique_ptr<CUpdateDlg> m_dlg;
    CTestDir m_dir;
    int m_devices = 0;
};

}  // namespace road
