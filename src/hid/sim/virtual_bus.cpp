#include "hid/sim/virtual_bus.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

#include "platform/mutex.h"

namespace {

// The program ends at once, with no clean-up, as when it is killed.
[[noreturn]] void DieAtOnce() {
#ifdef SIGKILL
    std::raise(SIGKILL);
#endif
    std::_Exit(137);
}

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

// One device on the bus: the model, and whether the bus presents it now. Everything but the
// public accessors runs with the bus mutex held (the Locked suffix); the accessors take
// that mutex themselves.
class CSimDeviceImpl final : public CSimDevice {
public:
    CSimDeviceImpl(CMutex& busMutex, const SimDeviceConfig& config, int index)
        : m_mutex(busMutex), m_model(config), m_nIndex(index) {}

    bool InLoader() const override {
        CMutexLock lock(m_mutex);
        return m_model.InLoader();
    }
    bool Attached() const override {
        CMutexLock lock(m_mutex);
        return PresentLocked();
    }
    UsbIds LoaderIds() const override {
        CMutexLock lock(m_mutex);
        return m_model.LoaderIds();
    }
    UsbIds AppIds() const override {
        CMutexLock lock(m_mutex);
        return m_model.AppIds();
    }

    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const override {
        CMutexLock lock(m_mutex);
        return m_model.ReadFlash(address, length);
    }
    void WriteFlash(uint32_t address, std::span<const uint8_t> bytes) override {
        CMutexLock lock(m_mutex);
        m_model.WriteFlash(address, bytes);
    }
    std::vector<uint8_t> Aprom(uint32_t length) const override {
        CMutexLock lock(m_mutex);
        return m_model.Aprom(length);
    }
    std::vector<uint8_t> Ldrom() const override {
        CMutexLock lock(m_mutex);
        return m_model.Ldrom();
    }
    void SetIdentityWord(uint32_t address, UsbIds ids) override {
        CMutexLock lock(m_mutex);
        m_model.SetIdentityWord(address, ids);
    }
    std::array<uint8_t, 3> Version() const override {
        CMutexLock lock(m_mutex);
        return m_model.Version();
    }
    void SetFault(SimFault fault) override {
        CMutexLock lock(m_mutex);
        m_model.SetFault(fault);
    }
    void SetLatencyMs(int ms) override {
        CMutexLock lock(m_mutex);
        m_model.SetLatencyMs(ms);
    }
    int ExchangeCount() const override {
        CMutexLock lock(m_mutex);
        return m_model.ExchangeCount();
    }
    SimDeviceState State() const override {
        CMutexLock lock(m_mutex);
        return m_model.State();
    }

    // --- bus side, mutex held ---

    bool PresentLocked() const REQUIRES(m_mutex) { return m_bPlugged && m_bEnumerated; }

    // "HID#VID_6C20&PID_1A01&MI_01#sim0&0": the last field is the configured name and the
    // device's index on the bus, so two devices of the same name still differ.
    std::string PathLocked(const SimInterface& iface) const REQUIRES(m_mutex) {
        // The loader has one interface, so its path carries no interface number.
        return ComposeInterfacePath(m_model.RunningIds(), m_model.InLoader() ? -1 : iface.number,
                                    m_model.Config().name + "&" + std::to_string(m_nIndex));
    }

    // The bus's code holds its mutex, which is this one: says so to the analysis, which
    // cannot tell that two names are one mutex (and checks it where asserts run).
    void HeldAsBusMutex([[maybe_unused]] const CMutex& busMutex) const REQUIRES(busMutex)
        ASSERT_CAPABILITY(m_mutex) {
        assert(&busMutex == &m_mutex);
    }

    CMutex& m_mutex;  // the bus's
    CSimDeviceModel m_model GUARDED_BY(m_mutex);
    const int m_nIndex;

    bool m_bPlugged GUARDED_BY(m_mutex) = true;  // on the bus (Unplug/Replug)
    // False between a boot switch and the re-enumeration.
    bool m_bEnumerated GUARDED_BY(m_mutex) = true;
    // Bumped at each removal: older handles are dead.
    uint64_t m_nGeneration GUARDED_BY(m_mutex) = 0;
};

struct CVirtualBus::Impl {
    explicit Impl(IClock& c) : clock(c) {}

    struct QueuedReply {
        std::vector<uint8_t> report;
        int64_t dueUs;  // clock time when it has arrived: its exchange's start plus latency
    };
    struct Handle {
        CSimDeviceImpl* device;
        int interfaceNumber;
        uint64_t generation;
        HidAccess access;
        std::deque<QueuedReply> replies;
    };
    struct Scheduled {
        int64_t atMs;
        uint64_t seq;
        CSimDeviceImpl* device;
    };

    IClock& clock;
    mutable CMutex mutex;
    std::vector<std::unique_ptr<CSimDeviceImpl>> devices GUARDED_BY(mutex);
    std::map<HidHandle, Handle> handles GUARDED_BY(mutex);
    HidHandle nextHandle GUARDED_BY(mutex) = 1;
    std::vector<Scheduled> scheduled GUARDED_BY(mutex);
    uint64_t nextSeq GUARDED_BY(mutex) = 0;

    HotplugSink sink GUARDED_BY(mutex);
    struct PendingEvent {
        int64_t dueMs;
        HotplugEvent event;
    };
    std::deque<PendingEvent> events GUARDED_BY(mutex);  // waiting for delivery, in order
    int eventDelayMs GUARDED_BY(mutex) = 0;
    bool draining GUARDED_BY(mutex) = false;
    std::thread::id drainer GUARDED_BY(mutex);
    std::condition_variable drained;

    std::thread pumpThread GUARDED_BY(mutex);
    bool pumpStop GUARDED_BY(mutex) = false;
    std::condition_variable pumpWake;

    bool LiveLocked(const Handle& h) const REQUIRES(mutex) {
        h.device->HeldAsBusMutex(mutex);
        return h.device->PresentLocked() && h.generation == h.device->m_nGeneration;
    }

    void QueueEventLocked(bool arrival, std::string path) REQUIRES(mutex) {
        if (!sink)
            return;
        events.push_back({clock.NowMs() + eventDelayMs, HotplugEvent{arrival, std::move(path)}});
        if (eventDelayMs > 0)
            pumpWake.notify_all();
    }

    // The device's interfaces disappear: removal events, open handles die, a pending
    // re-enumeration is dropped. Callers set the flag that says why.
    void RemoveLocked(CSimDeviceImpl& d) REQUIRES(mutex) {
        d.HeldAsBusMutex(mutex);
        if (d.PresentLocked()) {
            for (const SimInterface& i : d.m_model.Interfaces())
                QueueEventLocked(false, d.PathLocked(i));
        }
        ++d.m_nGeneration;
        std::erase_if(scheduled, [&d](const Scheduled& s) { return s.device == &d; });
    }

    void ArriveLocked(CSimDeviceImpl& d) REQUIRES(mutex) {
        d.HeldAsBusMutex(mutex);
        // Back after a power cut: the chip starts from what its flash says.
        if (!d.m_model.Powered())
            d.m_model.PowerOn();
        d.m_bEnumerated = true;
        if (!d.PresentLocked())
            return;
        for (const SimInterface& i : d.m_model.ArrivalOrder())
            QueueEventLocked(true, d.PathLocked(i));
    }

    void ScheduleArrivalLocked(CSimDeviceImpl& d, int64_t atMs) REQUIRES(mutex) {
        scheduled.push_back(Scheduled{atMs, nextSeq++, &d});
        pumpWake.notify_all();
    }

    std::optional<int64_t> NextEventTimeLocked() const REQUIRES(mutex) {
        std::optional<int64_t> next;
        for (const Scheduled& s : scheduled)
            if (!next || s.atMs < *next)
                next = s.atMs;
        // Events that wait for their delay (at once, events are delivered by the thread that
        // raised them).
        if (eventDelayMs > 0 && !events.empty() && (!next || events.front().dueMs < *next))
            next = events.front().dueMs;
        return next;
    }

    int FireDueLocked() REQUIRES(mutex) {
        const int64_t now = clock.NowMs();
        std::vector<Scheduled> due;
        std::erase_if(scheduled, [&](const Scheduled& s) {
            if (s.atMs > now)
                return false;
            due.push_back(s);
            return true;
        });
        std::sort(due.begin(), due.end(), [](const Scheduled& a, const Scheduled& b) {
            return a.atMs != b.atMs ? a.atMs < b.atMs : a.seq < b.seq;
        });
        for (const Scheduled& s : due)
            ArriveLocked(*s.device);
        return static_cast<int>(due.size());
    }

    // Hands queued events to the sink outside the lock, one thread at a time, so they keep
    // their order. A thread that finds another one delivering leaves its events to it;
    // events raised from inside the sink are delivered after the current one returns.
    void Deliver() EXCLUDES(mutex) {
        CMutexLock lock(mutex);
        if (draining)
            return;
        draining = true;
        drainer = std::this_thread::get_id();
        while (!events.empty() && sink && events.front().dueMs <= clock.NowMs()) {
            const HotplugEvent event = std::move(events.front().event);
            events.pop_front();
            const HotplugSink target = sink;
            lock.Unlock();
            target(event);
            lock.Lock();
        }
        draining = false;
        drainer = std::thread::id();
        drained.notify_all();
    }

    int Pump() EXCLUDES(mutex) {
        int fired = 0;
        {
            CMutexLock lock(mutex);
            fired = FireDueLocked();
        }
        Deliver();
        return fired;
    }

    void PumpLoop() EXCLUDES(mutex) {
        CMutexLock lock(mutex);
        while (!pumpStop) {
            const std::optional<int64_t> next = NextEventTimeLocked();
            if (!next) {
                lock.Wait(pumpWake);
                continue;
            }
            const int64_t waitMs = *next - clock.NowMs();
            if (waitMs > 0) {
                lock.WaitFor(pumpWake, std::chrono::milliseconds(waitMs));
                continue;
            }
            FireDueLocked();
            lock.Unlock();
            Deliver();
            lock.Lock();
        }
    }
};

CVirtualBus::CVirtualBus(IClock& clock) : m_impl(std::make_unique<Impl>(clock)) {}

CVirtualBus::~CVirtualBus() {
    Stop();
}

CSimDevice& CVirtualBus::AddDevice(const SimDeviceConfig& config) {
    CSimDeviceImpl* added = nullptr;
    {
        CMutexLock lock(m_impl->mutex);
        const int index = static_cast<int>(m_impl->devices.size());
        m_impl->devices.push_back(std::make_unique<CSimDeviceImpl>(m_impl->mutex, config, index));
        added = m_impl->devices.back().get();
        m_impl->ArriveLocked(*added);
    }
    m_impl->Deliver();
    return *added;
}

void CVirtualBus::Unplug(CSimDevice& device) {
    {
        CMutexLock lock(m_impl->mutex);
        auto& d = static_cast<CSimDeviceImpl&>(device);
        d.HeldAsBusMutex(m_impl->mutex);
        if (!d.m_bPlugged)
            return;
        m_impl->RemoveLocked(d);
        d.m_bPlugged = false;
    }
    m_impl->Deliver();
}

void CVirtualBus::Replug(CSimDevice& device) {
    {
        CMutexLock lock(m_impl->mutex);
        auto& d = static_cast<CSimDeviceImpl&>(device);
        d.HeldAsBusMutex(m_impl->mutex);
        if (d.m_bPlugged)
            return;
        d.m_bPlugged = true;
        m_impl->ArriveLocked(d);
    }
    m_impl->Deliver();
}

int CVirtualBus::Pump() {
    return m_impl->Pump();
}

std::optional<int64_t> CVirtualBus::NextEventTime() const {
    CMutexLock lock(m_impl->mutex);
    return m_impl->NextEventTimeLocked();
}

void CVirtualBus::SetEventDelayMs(int ms) {
    CMutexLock lock(m_impl->mutex);
    m_impl->eventDelayMs = std::max(ms, 0);
}

void CVirtualBus::StartRealtimePump() {
    CMutexLock lock(m_impl->mutex);
    if (m_impl->pumpThread.joinable())
        return;
    m_impl->pumpStop = false;
    m_impl->pumpThread = std::thread([impl = m_impl.get()] { impl->PumpLoop(); });
}

std::vector<HidInterfaceInfo> CVirtualBus::Enumerate(std::optional<UsbIds> only) {
    m_impl->Pump();
    CMutexLock lock(m_impl->mutex);
    std::vector<HidInterfaceInfo> out;
    for (const auto& d : m_impl->devices) {
        d->HeldAsBusMutex(m_impl->mutex);
        if (!d->PresentLocked())
            continue;
        const UsbIds ids = d->m_model.RunningIds();
        if (only && !(ids == *only))
            continue;
        for (const SimInterface& i : d->m_model.Interfaces()) {
            HidInterfaceInfo info;
            info.path = d->PathLocked(i);
            if (info.path.size() >= HID_MAX_PATH)
                continue;
            info.vid = ids.vid;
            info.pid = ids.pid;
            info.usagePage = i.usagePage;
            info.usage = i.usage;
            info.interfaceNumber = i.number;
            info.accessDenied = !only && d->m_model.Config().accessDenied;
            out.push_back(std::move(info));
        }
    }
    return out;
}

HidHandle CVirtualBus::Open(const std::string& path, HidAccess access) {
    m_impl->Pump();
    CMutexLock lock(m_impl->mutex);
    for (const auto& d : m_impl->devices) {
        d->HeldAsBusMutex(m_impl->mutex);
        if (!d->PresentLocked())
            continue;
        for (const SimInterface& i : d->m_model.Interfaces()) {
            if (!SamePathIgnoringCase(d->PathLocked(i), path))
                continue;
            if (d->m_model.Config().accessDenied)
                return INVALID_HID_HANDLE;
            const HidHandle h = m_impl->nextHandle++;
            m_impl->handles.emplace(h,
                                    Impl::Handle{d.get(), i.number, d->m_nGeneration, access, {}});
            return h;
        }
    }
    return INVALID_HID_HANDLE;
}

// An exchange keeps its time on absolute deadlines from the write's start: the write ends
// half the latency after it, the reply is readable the whole latency after it. A late wake-up
// of the write is so absorbed by the read, and the host's own work between exchanges is not
// counted twice.
HidResult CVirtualBus::Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) {
    Impl& bus = *m_impl;
    const int64_t startUs = bus.clock.NowUs();
    CMutexLock lock(bus.mutex);
    const auto it = bus.handles.find(h);
    if (it == bus.handles.end() || it->second.access != HidAccess::Write)
        return {HidStatus::Error, 0, EBADF};
    Impl::Handle& handle = it->second;
    CSimDeviceImpl& d = *handle.device;
    d.HeldAsBusMutex(bus.mutex);
    if (!bus.LiveLocked(handle))
        return {HidStatus::Error, 0, ENODEV};
    if (report.empty())
        return {HidStatus::Error, 0, EINVAL};
    const SimInterface* iface = d.m_model.FindInterface(handle.interfaceNumber);
    if (!iface || !iface->isp)
        return {HidStatus::Ok, report.size(), 0};

    const SimExchange outcome = d.m_model.Exchange(report);
    // The program dies with the command carried out (and saved by the owner of the state).
    if (outcome.fault == SimFault::Kind::Kill)
        DieAtOnce();
    if (outcome.fault == SimFault::Kind::WriteNeverCompletes) {
        lock.Unlock();
        bus.clock.SleepUntilUs(startUs + int64_t{timeoutMs} * 1000);
        return {HidStatus::Timeout, 0, ETIMEDOUT};
    }
    if (outcome.fault == SimFault::Kind::Unplug || outcome.fault == SimFault::Kind::PowerCut) {
        bus.RemoveLocked(d);
        if (outcome.fault == SimFault::Kind::PowerCut)
            d.m_model.PowerOff();
        if (d.m_model.Config().replugMs >= 0) {
            // A brief unplug: the device comes back in the firmware it ran; after a power
            // cut, in the one it boots.
            d.m_bEnumerated = false;
            bus.ScheduleArrivalLocked(d, bus.clock.NowMs() + d.m_model.Config().replugMs);
        } else {
            d.m_bPlugged = false;
        }
        lock.Unlock();
        bus.Deliver();
        return {HidStatus::Error, 0, ENODEV};
    }

    const int latency = std::max(0, d.m_model.LatencyMs());
    const int writeShare = latency / 2;
    if (!outcome.reply.empty()) {
        // Like an input report, the reply reaches only the handles open on the interface now.
        for (auto& [id, other] : bus.handles) {
            if (other.device == &d && other.interfaceNumber == handle.interfaceNumber &&
                other.access == HidAccess::Read && bus.LiveLocked(other))
                other.replies.push_back({outcome.reply, startUs + int64_t{latency} * 1000});
        }
    }
    if (outcome.bootSwitch != SimBootSwitch::None) {
        bus.RemoveLocked(d);
        d.m_bEnumerated = false;
        d.m_model.SetInLoader(outcome.bootSwitch == SimBootSwitch::ToLoader);
        bus.ScheduleArrivalLocked(d, bus.clock.NowMs() + d.m_model.Config().reenumerationMs);
    }
    lock.Unlock();
    bus.Deliver();
    bus.clock.SleepUntilUs(startUs + int64_t{writeShare} * 1000);
    return {HidStatus::Ok, report.size(), 0};
}

HidResult CVirtualBus::Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) {
    Impl& bus = *m_impl;
    const int64_t startUs = bus.clock.NowUs();
    CMutexLock lock(bus.mutex);
    const auto it = bus.handles.find(h);
    if (it == bus.handles.end() || it->second.access != HidAccess::Read)
        return {HidStatus::Error, 0, EBADF};
    if (buf.empty())
        return {HidStatus::Error, 0, EINVAL};
    Impl::Handle& handle = it->second;
    // A reply that arrived before the device went away is still read, as from a driver's
    // report queue.
    if (!handle.replies.empty()) {
        const Impl::QueuedReply reply = std::move(handle.replies.front());
        handle.replies.pop_front();
        lock.Unlock();
        const std::size_t n = std::min(buf.size(), reply.report.size());
        std::copy_n(reply.report.begin(), n, buf.begin());
        bus.clock.SleepUntilUs(reply.dueUs);
        return {HidStatus::Ok, n, 0};
    }
    if (!bus.LiveLocked(handle))
        return {HidStatus::Error, 0, ENODEV};
    lock.Unlock();
    bus.clock.SleepUntilUs(startUs + int64_t{timeoutMs} * 1000);
    return {HidStatus::Timeout, 0, ETIMEDOUT};
}

void CVirtualBus::Cancel(HidHandle) {
    // Transfers complete or time out inside Write and Read; nothing stays pending.
}

void CVirtualBus::Close(HidHandle h) {
    if (h == INVALID_HID_HANDLE)
        return;
    CMutexLock lock(m_impl->mutex);
    m_impl->handles.erase(h);
}

bool CVirtualBus::Start(HotplugSink sink) {
    CMutexLock lock(m_impl->mutex);
    m_impl->sink = std::move(sink);
    return true;
}

void CVirtualBus::Stop() {
    std::thread pump;
    {
        CMutexLock lock(m_impl->mutex);
        m_impl->sink = nullptr;
        m_impl->events.clear();
        if (m_impl->draining && m_impl->drainer != std::this_thread::get_id())
            lock.Wait(m_impl->drained,
                      [this]() REQUIRES(m_impl->mutex) { return !m_impl->draining; });
        m_impl->pumpStop = true;
        m_impl->pumpWake.notify_all();
        pump = std::move(m_impl->pumpThread);
    }
    if (!pump.joinable())
        return;
    // Stop called from the sink on the pump thread: the loop ends on its own.
    if (pump.get_id() == std::this_thread::get_id()) {
        pump.detach();
    } else {
        pump.join();
    }
}

int CVirtualBus::OpenHandleCount() const {
    CMutexLock lock(m_impl->mutex);
    return static_cast<int>(m_impl->handles.size());
}
