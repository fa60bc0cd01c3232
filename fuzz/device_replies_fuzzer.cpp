// Every report the program reads comes from outside: a device, or anything that answers
// under its ids. Here the controller runs whole roads on a virtual clock (identification,
// loader installation, the update session, the restart, the version display and the
// engineering commands) while a backend answers every exchange with bytes the input
// chooses, and the input also chooses when interfaces come and go and which commands the
// user gives. Whatever the answers, the program must stay in bounds, end every exchange it
// opened and never hang.
//
// Input: the first byte sets the device up (loader identity, starting firmware); the bytes
// taken from the end (FuzzedDataProvider) are the script of events; the rest answer the
// exchanges in order, one kind byte per read and data bytes where the kind takes them.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/event_loop.h"
#include "app/update_dlg.h"
#include "cli/console_printer.h"
#include "cli/console_view.h"
#include "firmware/image_buffers.h"
#include "firmware/suf_file.h"
#include "hid/hid_backend.h"
#include "hid/sim/virtual_clock.h"
#include "isp/device_update.h"

namespace {

void Require(bool holds) {
    if (!holds)
        __builtin_trap();
}

constexpr UsbIds TARGET{0x6C20, 0x1A01};  // the update file's target

// The device's interfaces: its loader (one interface, usage 0), or its application
// (keyboard on MI_00, the ISP interface with usage 0 on MI_01).
struct Interface {
    HidInterfaceInfo info;
    bool loader;
};

class CReplyBackend final : public IHidBackend {
public:
    explicit CReplyBackend(CVirtualClock& clock) : m_clock(clock) {}

    // A new road: the answers, the loader's ids and where the device starts.
    void Reset(std::vector<uint8_t> replies, UsbIds loader, bool inLoader) {
        std::lock_guard lock(m_mutex);
        m_replies.assign(replies.begin(), replies.end());
        m_interfaces.clear();
        m_interfaces.push_back(
            {{ComposeInterfacePath(loader, -1, "fz0"), loader.vid, loader.pid, 0xFF00, 0, -1},
             true});
        m_interfaces.push_back(
            {{ComposeInterfacePath(TARGET, 0, "fz0"), TARGET.vid, TARGET.pid, 1, 6, 0}, false});
        m_interfaces.push_back(
            {{ComposeInterfacePath(TARGET, 1, "fz0"), TARGET.vid, TARGET.pid, 0xFF00, 0, 1},
             false});
        m_present = inLoader ? Mode::Loader : Mode::App;
        m_open.clear();
        m_request.fill(0);
    }
    void SetSink(HotplugSink sink) {
        std::lock_guard lock(m_mutex);
        m_sink = std::move(sink);
    }
    int OpenHandles() const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_open.size());
    }

    enum class Mode { None, Loader, App };
    // Interfaces leave and arrive as the device manager would announce them.
    void SetPresent(Mode mode) {
        std::lock_guard lock(m_mutex);
        SetPresentLocked(mode);
    }

    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override {
        std::lock_guard lock(m_mutex);
        std::vector<HidInterfaceInfo> list;
        for (const Interface& i : m_interfaces) {
            if (!PresentLocked(i))
                continue;
            if (only && (only->vid != i.info.vid || only->pid != i.info.pid))
                continue;
            list.push_back(i.info);
        }
        return list;
    }

    HidHandle Open(const std::string& path, HidAccess) override {
        std::lock_guard lock(m_mutex);
        for (const Interface& i : m_interfaces) {
            if (i.info.path == path && PresentLocked(i)) {
                m_open[++m_lastHandle] = i.loader;
                return m_lastHandle;
            }
        }
        return INVALID_HID_HANDLE;
    }

    HidResult Write(HidHandle h, std::span<const uint8_t> report, int) override {
        std::lock_guard lock(m_mutex);
        HidResult r;
        if (!m_open.count(h)) {
            r.error = EBADF;
            return r;
        }
        if (m_replies.empty()) {  // the device has gone quiet for good
            r.error = ENODEV;
            return r;
        }
        m_request.fill(0);
        std::copy_n(report.begin(), std::min(report.size(), m_request.size()), m_request.begin());
        m_requestToLoader = m_open[h];
        r.status = HidStatus::Ok;
        r.bytes = report.size();
        return r;
    }

    HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) override {
        std::lock_guard lock(m_mutex);
        HidResult r;
        if (!m_open.count(h)) {
            r.error = EBADF;
            return r;
        }
        if (m_replies.empty()) {
            r.error = ENODEV;
            return r;
        }
        const uint8_t kind = Next();
        // The well-formed answer: command echo, status 1, the request's data echoed.
        std::array<uint8_t, HID_REPORT_LEN> reply{};
        reply[1] = m_request[1];
        reply[2] = 1;
        std::copy(m_request.begin() + 9, m_request.end(), reply.begin() + 3);
        size_t length = reply.size();
        switch (kind & 7) {
            case 0:
            case 1:
                // A restart command that is answered restarts the device, unless told not to.
                if (m_request[1] == ISP_CMD_SWITCH_BOOT && (kind & 8) == 0)
                    SetPresentLocked(m_requestToLoader ? Mode::App : Mode::Loader);
                break;
            case 2:
                for (size_t i = 3; i < reply.size(); ++i)
                    reply[i] = Next();
                break;
            case 3:
                for (size_t i = 1; i < reply.size(); ++i)
                    reply[i] = Next();
                break;
            case 4:
                length = 1 + Next() % reply.size();
                break;
            case 5:
                m_clock.SleepMs(timeoutMs);
                r.status = HidStatus::Timeout;
                r.error = ETIMEDOUT;
                return r;
            case 6:
                r.error = EIO;
                return r;
            case 7:
                reply[2] = Next();
                break;
        }
        length = std::min(length, buf.size());
        std::copy_n(reply.begin(), length, buf.begin());
        r.status = HidStatus::Ok;
        r.bytes = length;
        return r;
    }

    void Cancel(HidHandle) override {}
    void Close(HidHandle h) override {
        std::lock_guard lock(m_mutex);
        m_open.erase(h);
    }

private:
    static constexpr size_t HID_REPORT_LEN = 65;

    uint8_t Next() {
        if (m_replies.empty())
            return 0;
        const uint8_t b = m_replies.front();
        m_replies.pop_front();
        return b;
    }
    bool PresentLocked(const Interface& i) const {
        return (m_present == Mode::Loader && i.loader) || (m_present == Mode::App && !i.loader);
    }
    void SetPresentLocked(Mode mode) {
        if (mode == m_present)
            return;
        for (const Interface& i : m_interfaces) {
            if (PresentLocked(i) && m_sink)
                m_sink(HotplugEvent{false, i.info.path});
        }
        m_present = mode;
        for (const Interface& i : m_interfaces) {
            if (PresentLocked(i) && m_sink)
                m_sink(HotplugEvent{true, i.info.path});
        }
    }

    CVirtualClock& m_clock;
    mutable std::mutex m_mutex;
    std::deque<uint8_t> m_replies;
    std::vector<Interface> m_interfaces;
    Mode m_present = Mode::None;
    std::map<HidHandle, bool> m_open;  // handle -> opened on the loader
    HidHandle m_lastHandle = 0;
    std::array<uint8_t, HID_REPORT_LEN> m_request{};
    bool m_requestToLoader = false;
    HotplugSink m_sink;
};

struct Fixture {
    CVirtualClock clock;
    CReplyBackend backend{clock};
    std::FILE* devnull = std::fopen("/dev/null", "w");
    std::string folder;
    std::string updateFile;

    Fixture() {
        SetClock(&clock);
        SetHidBackend(&backend);
        char pattern[] = "/tmp/orvik-fuzz-XXXXXX";
        Require(mkdtemp(pattern) != nullptr);
        folder = pattern;
        // A small image, so that a session that is answered well ends after a few writes.
        std::vector<uint8_t> image(0x150);
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<uint8_t>(i * 7 + 1);
        updateFile = folder + "/K61_0105_fuzz.suf";
        Require(WriteWholeFile(updateFile, PackSuf(TARGET, image)));
    }
};

constexpr int64_t SPANS_MS[] = {0, 20, 300, 2000, 3000, 5000, 10000, 30000};
constexpr int COMMANDS[] = {ID_START,       ID_APROM_BOOT, ID_LDROM_BOOT, ID_VER_CHECK,
                            ID_APROM_CHECK, ID_OPEN,       ID_CANCEL,     ID_WATCH_START};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    FuzzedDataProvider input(data, size);
    const uint8_t setup = input.ConsumeIntegral<uint8_t>();
    const std::vector<uint8_t> script =
        input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 32));
    std::vector<uint8_t> replies = input.ConsumeRemainingBytes<uint8_t>();

    // The process-wide buffers start empty, as at program start.
    ReleaseFirmwareBuffers();
    g_TempBuff.Release();
    g_dwIdentity = 0;
    g_pLdromImage = nullptr;
    g_nLdromSize = 0;

    CDeviceUpdate ids(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);
    const IspTarget loaders[] = {IspTarget::A, IspTarget::B, IspTarget::C, IspTarget::D};
    const UsbIds loader = ids.TargetIds(loaders[setup & 3]);
    f.backend.Reset(std::move(replies), loader, (setup & 4) != 0);
    {
        CEventLoop loop(f.clock);
        CConsolePrinter printer(f.devnull, false);
        CConsoleView view(loop, printer);
        CUpdateDlg dlg(view, loop);
        dlg.SetProgramDir(f.folder + "/data");
        view.Attach(dlg);
        loop.SetTimerHandler([&dlg](int id) { dlg.OnTimer(id); });
        loop.SetCommandHandler([&dlg](int id) { dlg.OnCommand(id); });
        loop.SetBusyPredicate([&dlg] { return dlg.AnyWorkerRunning(); });
        f.backend.SetSink([&loop, &dlg](const HotplugEvent& ev) {
            loop.Post([&dlg, ev] { dlg.OnDeviceChange(ev); });
        });

        dlg.OnInitDialog(f.updateFile);
        for (const uint8_t s : script) {
            const int arg = s >> 2;
            switch (s & 3) {
                case 0:
                    loop.RunFor(SPANS_MS[arg % 8]);
                    break;
                case 1:
                    f.backend.SetPresent(arg % 3 == 0   ? CReplyBackend::Mode::None
                                         : arg % 3 == 1 ? CReplyBackend::Mode::Loader
                                                        : CReplyBackend::Mode::App);
                    break;
                case 2:
                    loop.PostCommand(COMMANDS[arg % 8]);
                    break;
                case 3:
                    dlg.OnEditChange(IDC_EDIT_PID, (arg & 1) ? "1a01" : "3f00");
                    break;
            }
            if (view.Result())
                break;
        }
        // Whatever is still armed runs out; then the window goes.
        loop.RunFor(20'000);
        view.EndDialog(DialogResult::Cancel);
        dlg.WaitForWorkers();
        f.backend.SetSink(nullptr);
        // Every exchange closed what it opened.
        Require(f.backend.OpenHandles() == 0);
    }
    ReleaseFirmwareBuffers();
    g_TempBuff.Release();
    return 0;
}
