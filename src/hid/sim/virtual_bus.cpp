#include "hid/sim/virtual_bus.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "resources/ldrom_images.h"

namespace {

// The protocol bytes as the simulated firmware sees them. The hid layer sits below isp, so
// the few values the devices need are spelled out here.
constexpr uint8_t CMD_GET_VERSION = 0xF0;
constexpr uint8_t CMD_ERASE = 0xF1;
constexpr uint8_t CMD_WRITE = 0xF2;
constexpr uint8_t CMD_READ = 0xF3;
constexpr uint8_t CMD_SWITCH_BOOT = 0xF4;
constexpr uint8_t AREA_LDROM = 1;
constexpr uint8_t AREA_APROM = 2;
constexpr uint8_t MODE_APP = 1;
constexpr uint8_t MODE_LOADER_WRITE = 2;
constexpr uint8_t MODE_LOADER_READ = 3;
constexpr std::size_t PACKET_LEN = 64;
constexpr std::size_t MAX_DATA = 56;
constexpr std::size_t REPLY_REPORT_LEN = 65;  // report id 0 + 64 reply bytes
constexpr std::size_t SHORT_REPLY_LEN = 3;    // report id, command, status

constexpr uint32_t HIGH_BASE = 0x10000000;
constexpr uint32_t APP_APROM_WINDOW_END = 0x100000;  // application reads below: APROM
constexpr uint32_t LDROM_WINDOW_4K = 0x100000;
constexpr uint32_t LDROM_SIZE_4K = 0x1000;
constexpr uint32_t LDROM_SIZE_8K = 0x2000;
constexpr uint32_t VERSION_OFFSET = 0x100;  // the application's version bytes in its image

// Where a family's loader keeps APROM and the identity word.
struct FamilyLayout {
    int family;
    UsbIds loader;
    uint32_t apromBase;
    uint32_t apromSize;
    uint32_t identityAddress;
};

constexpr FamilyLayout FAMILY_LAYOUTS[] = {
    {3, LOADER_IDENTITY_A, 0, 0x1F000, 0x1F000},
    {7, LOADER_IDENTITY_B, 0, 0x1F000, 0x7FFFC},
    {5, LOADER_IDENTITY_C, HIGH_BASE, 0x1F000, 0x1001DFFC},
    {6, LOADER_IDENTITY_D, 0, 0x1F000, 0x1EBFC},
};

// An unknown family code behaves as family 3, the product line's default.
const FamilyLayout& LayoutOf(int family) {
    for (const FamilyLayout& l : FAMILY_LAYOUTS)
        if (l.family == family)
            return l;
    return FAMILY_LAYOUTS[0];
}

bool HasEightKbLdrom(uint16_t pid) {
    return (pid >> 12) == 0xD;
}

// The carried loader meant for an application PID (chosen by the PID's top four bits).
int CarriedLoaderIdFor(uint16_t pid) {
    switch (pid >> 12) {
        case 0x1:
        case 0xE:
            return 136;
        case 0xB:
            return 1004;
        case 0xC:
            return 1003;
        case 0xD:
            return 135;
        case 0xF:
            return 140;
        default:
            return 1002;
    }
}

uint32_t Le32(const std::array<uint8_t, PACKET_LEN>& p, std::size_t at) {
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// A range [start, start + count) inside [areaStart, areaStart + areaSize), without overflow.
bool RangeInside(uint32_t start, uint32_t count, uint32_t areaStart, uint32_t areaSize) {
    if (start < areaStart)
        return false;
    const uint64_t end = static_cast<uint64_t>(start) + count;
    return end <= static_cast<uint64_t>(areaStart) + areaSize;
}

bool SamePathIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

struct SimInterface {
    int number;
    uint16_t usagePage;
    uint16_t usage;
    bool isp;  // answers the ISP protocol
};

constexpr SimInterface APP_KEYBOARD{0, 0x01, 0x06, false};
constexpr SimInterface APP_VENDOR{1, 0xFF00, 0x00, true};
constexpr SimInterface APP_CONSUMER{2, 0x0C, 0x01, false};
constexpr SimInterface APP_MOUSE{3, 0x01, 0x02, false};
constexpr SimInterface LOADER_VENDOR{0, 0xFF00, 0x00, true};

enum class BootSwitch { None, ToLoader, ToApplication };

struct ExchangeOutcome {
    std::vector<uint8_t> reply;  // the input report, report id first
    BootSwitch bootSwitch = BootSwitch::None;
};

}  // namespace

// One device's state. Everything but the public accessors runs with the bus mutex held
// (the Locked suffix); the accessors take that mutex themselves.
class CSimDeviceImpl final : public CSimDevice {
public:
    CSimDeviceImpl(std::mutex& busMutex, const SimDeviceConfig& config, int index)
        : m_mutex(busMutex),
          m_config(config),
          m_layout(LayoutOf(config.family)),
          m_nIndex(index),
          m_bLoader(config.startInLoader),
          m_fault(config.fault),
          m_nLatencyMs(config.latencyMs),
          m_ldrom(HasEightKbLdrom(config.pid) ? LDROM_SIZE_8K : LDROM_SIZE_4K, 0xFF) {
        if (config.ldromHoldsLoader) {
            const std::span<const uint8_t> image = FindLdromImage(CarriedLoaderIdFor(config.pid));
            std::copy_n(image.begin(), std::min(image.size(), m_ldrom.size()), m_ldrom.begin());
        }
        SetIdentityWordLocked(m_layout.identityAddress, AppIds());
    }

    bool InLoader() const override {
        std::lock_guard lock(m_mutex);
        return m_bLoader;
    }
    bool Attached() const override {
        std::lock_guard lock(m_mutex);
        return PresentLocked();
    }
    UsbIds LoaderIds() const override { return m_layout.loader; }
    UsbIds AppIds() const override { return UsbIds{m_config.vid, m_config.pid}; }

    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const override {
        std::lock_guard lock(m_mutex);
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = FlashByteLocked(address + i);
        return out;
    }
    void WriteFlash(uint32_t address, std::span<const uint8_t> bytes) override {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const uint32_t a = address + static_cast<uint32_t>(i);
            // Configuration bytes stay in the configuration layer (0xFF erases one), all
            // other bytes inside APROM land in APROM.
            if (m_configArea.count(a) || !InApromLocked(a)) {
                if (bytes[i] == 0xFF) {
                    m_configArea.erase(a);
                } else {
                    m_configArea[a] = bytes[i];
                }
            } else {
                PutApromLocked(a - m_layout.apromBase, bytes[i]);
            }
        }
    }
    std::vector<uint8_t> Aprom(uint32_t length) const override {
        std::lock_guard lock(m_mutex);
        std::vector<uint8_t> out(length);
        for (uint32_t i = 0; i < length; ++i)
            out[i] = ApromByteLocked(i);
        return out;
    }
    std::vector<uint8_t> Ldrom() const override {
        std::lock_guard lock(m_mutex);
        return m_ldrom;
    }
    void SetIdentityWord(uint32_t address, UsbIds ids) override {
        std::lock_guard lock(m_mutex);
        SetIdentityWordLocked(address, ids);
    }
    std::array<uint8_t, 3> Version() const override {
        std::lock_guard lock(m_mutex);
        return VersionLocked();
    }
    void SetFault(SimFault fault) override {
        std::lock_guard lock(m_mutex);
        m_fault = fault;
    }
    void SetLatencyMs(int ms) override {
        std::lock_guard lock(m_mutex);
        m_nLatencyMs = ms;
    }
    int ExchangeCount() const override {
        std::lock_guard lock(m_mutex);
        return m_nExchanges;
    }

    // --- bus side, mutex held ---

    bool PresentLocked() const { return m_bPlugged && m_bEnumerated; }

    UsbIds RunningIdsLocked() const { return m_bLoader ? m_layout.loader : AppIds(); }

    // Interfaces of the running firmware, ascending by number.
    std::vector<SimInterface> InterfacesLocked() const {
        if (m_bLoader)
            return {LOADER_VENDOR};
        if (m_config.pid == FOUR_INTERFACE_PID)
            return {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
        return {APP_KEYBOARD, APP_VENDOR};
    }

    // Interfaces in the order they arrive: the configured order first (unknown or repeated
    // numbers ignored), then any not listed, ascending. The loader has only one.
    std::vector<SimInterface> ArrivalOrderLocked() const {
        const std::vector<SimInterface> all = InterfacesLocked();
        if (m_bLoader)
            return all;
        std::vector<SimInterface> out;
        auto listed = [&out](int number) {
            return std::any_of(out.begin(), out.end(),
                               [number](const SimInterface& i) { return i.number == number; });
        };
        for (int number : m_config.arrivalOrder) {
            for (const SimInterface& i : all)
                if (i.number == number && !listed(number))
                    out.push_back(i);
        }
        for (const SimInterface& i : all)
            if (!listed(i.number))
                out.push_back(i);
        return out;
    }

    // "HID#VID_6C20&PID_1A01&MI_01#sim0&0": the last field is the configured name and the
    // device's index on the bus, so two devices of the same name still differ.
    std::string PathLocked(const SimInterface& iface) const {
        // The loader has one interface, so its path carries no interface number.
        return ComposeInterfacePath(RunningIdsLocked(), m_bLoader ? -1 : iface.number,
                                    m_config.name + "&" + std::to_string(m_nIndex));
    }

    const SimInterface* FindInterfaceLocked(int number) const {
        static const SimInterface all[] = {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
        if (m_bLoader)
            return &LOADER_VENDOR;
        for (const SimInterface& i : all)
            if (i.number == number)
                return &i;
        return nullptr;
    }

    ExchangeOutcome ExecuteLocked(const std::array<uint8_t, PACKET_LEN>& packet) {
        ExchangeOutcome out;
        out.reply.assign(REPLY_REPORT_LEN, 0);
        out.reply[1] = packet[0];
        if (m_bLoader) {
            ExecuteLoaderLocked(packet, out);
        } else {
            ExecuteApplicationLocked(packet, out);
        }
        return out;
    }

    std::mutex& m_mutex;
    const SimDeviceConfig m_config;
    const FamilyLayout& m_layout;
    const int m_nIndex;

    bool m_bLoader;
    bool m_bPlugged = true;      // on the bus (Unplug/Replug)
    bool m_bEnumerated = true;   // false between a boot switch and the re-enumeration
    uint64_t m_nGeneration = 0;  // bumped at each removal: older handles are dead
    SimFault m_fault;
    int m_nLatencyMs;
    int m_nExchanges = 0;

private:
    // Application firmware: version, reads through its APROM and LDROM windows, and the
    // loader installation (LDROM erase and write).
    void ExecuteApplicationLocked(const std::array<uint8_t, PACKET_LEN>& p, ExchangeOutcome& out) {
        const uint8_t command = p[0];
        const std::size_t length = std::min<std::size_t>(p[1], MAX_DATA);
        const uint8_t mode = p[2];
        const uint32_t address = Le32(p, 4);
        uint8_t* reply = &out.reply[1];
        switch (command) {
            case CMD_GET_VERSION: {
                const std::array<uint8_t, 3> v = VersionLocked();
                std::copy(v.begin(), v.end(), reply + 1);
                break;
            }
            case CMD_READ:
                if (mode != MODE_APP)
                    break;
                for (std::size_t i = 0; i < length; ++i)
                    reply[2 + i] = ApplicationByteLocked(address + static_cast<uint32_t>(i));
                break;
            case CMD_ERASE:
                // Only the erase of this LDROM's own size at its own base: 4 KB from 0,
                // 8 KB from the high base. The other variant's erase changes nothing.
                if (p[1] != AREA_LDROM || address != m_ldrom.size() ||
                    Le32(p, 8) != LdromEraseBase())
                    break;
                std::fill(m_ldrom.begin(), m_ldrom.end(), 0xFF);
                reply[1] = 1;
                break;
            case CMD_WRITE: {
                std::copy_n(&p[8], length, reply + 2);
                const uint32_t start = LdromWindowStart();
                if (mode != MODE_APP || !RangeInside(address, static_cast<uint32_t>(length), start,
                                                     static_cast<uint32_t>(m_ldrom.size())))
                    break;
                std::copy_n(&p[8], length, m_ldrom.begin() + (address - start));
                reply[1] = 1;
                break;
            }
            case CMD_SWITCH_BOOT:
                reply[1] = 1;
                // Without a loader it knows, the application keeps running: nothing is
                // removed and nothing re-enumerates.
                if (LdromHoldsCarriedLoaderLocked())
                    out.bootSwitch = BootSwitch::ToLoader;
                break;
            default:
                break;
        }
    }

    // Loader firmware: reads of its flash view, APROM erase and write, restart into the
    // application.
    void ExecuteLoaderLocked(const std::array<uint8_t, PACKET_LEN>& p, ExchangeOutcome& out) {
        const uint8_t command = p[0];
        const std::size_t length = std::min<std::size_t>(p[1], MAX_DATA);
        const uint8_t mode = p[2];
        const uint32_t address = Le32(p, 4);
        uint8_t* reply = &out.reply[1];
        switch (command) {
            case CMD_READ:
                if (mode != MODE_LOADER_READ)
                    break;
                for (std::size_t i = 0; i < length; ++i)
                    reply[2 + i] = FlashByteLocked(address + static_cast<uint32_t>(i));
                break;
            case CMD_ERASE: {
                // Byte count in the address field; an erase aimed at another base than
                // this family's APROM erases nothing.
                const uint32_t base = Le32(p, 8);
                if (p[1] != AREA_APROM || base != m_layout.apromBase)
                    break;
                const uint32_t count = std::min(address, m_layout.apromSize);
                const uint32_t filled = std::min<uint32_t>(count, m_aprom.size());
                std::fill_n(m_aprom.begin(), filled, 0xFF);
                m_nImageEnd = 0;
                reply[1] = 1;
                break;
            }
            case CMD_WRITE:
                std::copy_n(&p[8], length, reply + 2);
                if (mode != MODE_LOADER_WRITE ||
                    !RangeInside(address, static_cast<uint32_t>(length), m_layout.apromBase,
                                 m_layout.apromSize))
                    break;
                for (std::size_t i = 0; i < length; ++i)
                    PutApromLocked(address - m_layout.apromBase + static_cast<uint32_t>(i),
                                   p[8 + i]);
                m_bApromWritten = true;
                m_nImageEnd = std::max<uint32_t>(
                    m_nImageEnd, address - m_layout.apromBase + static_cast<uint32_t>(length));
                reply[1] = 1;
                break;
            case CMD_SWITCH_BOOT:
                reply[1] = 1;
                out.bootSwitch = BootSwitch::ToApplication;
                break;
            default:
                break;
        }
    }

    bool InApromLocked(uint32_t a) const {
        return RangeInside(a, 1, m_layout.apromBase, m_layout.apromSize);
    }
    uint8_t ApromByteLocked(uint32_t offset) const {
        return offset < m_aprom.size() ? m_aprom[offset] : 0xFF;
    }
    void PutApromLocked(uint32_t offset, uint8_t value) {
        if (offset >= m_aprom.size())
            m_aprom.resize(offset + 1, 0xFF);
        m_aprom[offset] = value;
    }

    // The loader's view: configuration bytes over APROM, 0xFF elsewhere.
    uint8_t FlashByteLocked(uint32_t a) const {
        if (auto it = m_configArea.find(a); it != m_configArea.end())
            return it->second;
        if (InApromLocked(a))
            return ApromByteLocked(a - m_layout.apromBase);
        return 0xFF;
    }

    uint32_t LdromWindowStart() const {
        return HasEightKbLdrom(m_config.pid) ? HIGH_BASE : LDROM_WINDOW_4K;
    }
    uint32_t LdromEraseBase() const { return HasEightKbLdrom(m_config.pid) ? HIGH_BASE : 0; }

    // The application's view: APROM from address 0, LDROM at its window.
    uint8_t ApplicationByteLocked(uint32_t a) const {
        if (a < APP_APROM_WINDOW_END)
            return FlashByteLocked(m_layout.apromBase + a);
        const uint32_t start = LdromWindowStart();
        if (a >= start && a - start < m_ldrom.size())
            return m_ldrom[a - start];
        return 0xFF;
    }

    bool LdromHoldsCarriedLoaderLocked() const {
        for (const LoaderImageInfo& info : LOADER_IMAGES) {
            const std::span<const uint8_t> image = FindLdromImage(info.id);
            if (image.empty() || image.size() > m_ldrom.size())
                continue;
            if (std::equal(image.begin(), image.end(), m_ldrom.begin()))
                return true;
        }
        return false;
    }

    void SetIdentityWordLocked(uint32_t address, UsbIds ids) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(ids.pid), static_cast<uint8_t>(ids.pid >> 8),
                                  static_cast<uint8_t>(ids.vid),
                                  static_cast<uint8_t>(ids.vid >> 8)};
        for (uint32_t i = 0; i < 4; ++i)
            m_configArea[address + i] = bytes[i];
    }

    // The configured version until APROM is first written; then the image's own bytes at
    // 0x100..0x102, or zeros when the image written since the last erase is shorter.
    std::array<uint8_t, 3> VersionLocked() const {
        if (!m_bApromWritten)
            return m_config.version;
        if (m_nImageEnd < VERSION_OFFSET + 3)
            return {0, 0, 0};
        return {ApromByteLocked(VERSION_OFFSET), ApromByteLocked(VERSION_OFFSET + 1),
                ApromByteLocked(VERSION_OFFSET + 2)};
    }

    std::vector<uint8_t> m_aprom;  // from the family's base; bytes past the end read 0xFF
    std::vector<uint8_t> m_ldrom;
    // Identity and configuration bytes, keyed by flash address. APROM erase and writes
    // never touch them; they show through every read of their address.
    std::map<uint32_t, uint8_t> m_configArea;
    bool m_bApromWritten = false;
    uint32_t m_nImageEnd = 0;  // end of the image written since the last erase
};

struct CVirtualBus::Impl {
    explicit Impl(IClock& c) : clock(c) {}

    struct QueuedReply {
        std::vector<uint8_t> report;
        int latencyMs;  // the reply's share of the exchange time, spent by the read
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
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<CSimDeviceImpl>> devices;
    std::map<HidHandle, Handle> handles;
    HidHandle nextHandle = 1;
    std::vector<Scheduled> scheduled;
    uint64_t nextSeq = 0;

    HotplugSink sink;
    struct PendingEvent {
        int64_t dueMs;
        HotplugEvent event;
    };
    std::deque<PendingEvent> events;  // waiting for delivery, in order
    int eventDelayMs = 0;
    bool draining = false;
    std::thread::id drainer;
    std::condition_variable drained;

    std::thread pumpThread;
    bool pumpStop = false;
    std::condition_variable pumpWake;

    bool LiveLocked(const Handle& h) const {
        return h.device->PresentLocked() && h.generation == h.device->m_nGeneration;
    }

    void QueueEventLocked(bool arrival, std::string path) {
        if (!sink)
            return;
        events.push_back({clock.NowMs() + eventDelayMs, HotplugEvent{arrival, std::move(path)}});
        if (eventDelayMs > 0)
            pumpWake.notify_all();
    }

    // The device's interfaces disappear: removal events, open handles die, a pending
    // re-enumeration is dropped. Callers set the flag that says why.
    void RemoveLocked(CSimDeviceImpl& d) {
        if (d.PresentLocked()) {
            for (const SimInterface& i : d.InterfacesLocked())
                QueueEventLocked(false, d.PathLocked(i));
        }
        ++d.m_nGeneration;
        std::erase_if(scheduled, [&d](const Scheduled& s) { return s.device == &d; });
    }

    void ArriveLocked(CSimDeviceImpl& d) {
        d.m_bEnumerated = true;
        if (!d.PresentLocked())
            return;
        for (const SimInterface& i : d.ArrivalOrderLocked())
            QueueEventLocked(true, d.PathLocked(i));
    }

    void ScheduleArrivalLocked(CSimDeviceImpl& d, int64_t atMs) {
        scheduled.push_back(Scheduled{atMs, nextSeq++, &d});
        pumpWake.notify_all();
    }

    std::optional<int64_t> NextEventTimeLocked() const {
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

    int FireDueLocked() {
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
    void Deliver() {
        std::unique_lock lock(mutex);
        if (draining)
            return;
        draining = true;
        drainer = std::this_thread::get_id();
        while (!events.empty() && sink && events.front().dueMs <= clock.NowMs()) {
            const HotplugEvent event = std::move(events.front().event);
            events.pop_front();
            const HotplugSink target = sink;
            lock.unlock();
            target(event);
            lock.lock();
        }
        draining = false;
        drainer = std::thread::id();
        drained.notify_all();
    }

    int Pump() {
        int fired = 0;
        {
            std::lock_guard lock(mutex);
            fired = FireDueLocked();
        }
        Deliver();
        return fired;
    }

    void PumpLoop() {
        std::unique_lock lock(mutex);
        while (!pumpStop) {
            const std::optional<int64_t> next = NextEventTimeLocked();
            if (!next) {
                pumpWake.wait(lock);
                continue;
            }
            const int64_t waitMs = *next - clock.NowMs();
            if (waitMs > 0) {
                pumpWake.wait_for(lock, std::chrono::milliseconds(waitMs));
                continue;
            }
            FireDueLocked();
            lock.unlock();
            Deliver();
            lock.lock();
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
        std::lock_guard lock(m_impl->mutex);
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
        std::lock_guard lock(m_impl->mutex);
        auto& d = static_cast<CSimDeviceImpl&>(device);
        if (!d.m_bPlugged)
            return;
        m_impl->RemoveLocked(d);
        d.m_bPlugged = false;
    }
    m_impl->Deliver();
}

void CVirtualBus::Replug(CSimDevice& device) {
    {
        std::lock_guard lock(m_impl->mutex);
        auto& d = static_cast<CSimDeviceImpl&>(device);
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
    std::lock_guard lock(m_impl->mutex);
    return m_impl->NextEventTimeLocked();
}

void CVirtualBus::SetEventDelayMs(int ms) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->eventDelayMs = std::max(ms, 0);
}

void CVirtualBus::StartRealtimePump() {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->pumpThread.joinable())
        return;
    m_impl->pumpStop = false;
    m_impl->pumpThread = std::thread([impl = m_impl.get()] { impl->PumpLoop(); });
}

std::vector<HidInterfaceInfo> CVirtualBus::Enumerate(std::optional<UsbIds> only) {
    m_impl->Pump();
    std::lock_guard lock(m_impl->mutex);
    std::vector<HidInterfaceInfo> out;
    for (const auto& d : m_impl->devices) {
        if (!d->PresentLocked())
            continue;
        const UsbIds ids = d->RunningIdsLocked();
        if (only && !(ids == *only))
            continue;
        for (const SimInterface& i : d->InterfacesLocked()) {
            HidInterfaceInfo info;
            info.path = d->PathLocked(i);
            if (info.path.size() >= HID_MAX_PATH)
                continue;
            info.vid = ids.vid;
            info.pid = ids.pid;
            info.usagePage = i.usagePage;
            info.usage = i.usage;
            info.interfaceNumber = i.number;
            out.push_back(std::move(info));
        }
    }
    return out;
}

HidHandle CVirtualBus::Open(const std::string& path, HidAccess access) {
    m_impl->Pump();
    std::lock_guard lock(m_impl->mutex);
    for (const auto& d : m_impl->devices) {
        if (!d->PresentLocked())
            continue;
        for (const SimInterface& i : d->InterfacesLocked()) {
            if (!SamePathIgnoringCase(d->PathLocked(i), path))
                continue;
            const HidHandle h = m_impl->nextHandle++;
            m_impl->handles.emplace(h,
                                    Impl::Handle{d.get(), i.number, d->m_nGeneration, access, {}});
            return h;
        }
    }
    return INVALID_HID_HANDLE;
}

HidResult CVirtualBus::Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) {
    Impl& bus = *m_impl;
    std::unique_lock lock(bus.mutex);
    const auto it = bus.handles.find(h);
    if (it == bus.handles.end() || it->second.access != HidAccess::Write)
        return {HidStatus::Error, 0, EBADF};
    Impl::Handle& handle = it->second;
    CSimDeviceImpl& d = *handle.device;
    if (!bus.LiveLocked(handle))
        return {HidStatus::Error, 0, ENODEV};
    if (report.empty())
        return {HidStatus::Error, 0, EINVAL};
    const SimInterface* iface = d.FindInterfaceLocked(handle.interfaceNumber);
    if (!iface || !iface->isp)
        return {HidStatus::Ok, report.size(), 0};

    const int exchange = ++d.m_nExchanges;
    SimFault::Kind fault = SimFault::Kind::None;
    if (d.m_fault.kind != SimFault::Kind::None && d.m_fault.atExchange == exchange) {
        fault = d.m_fault.kind;
        d.m_fault = SimFault{};
    }
    if (fault == SimFault::Kind::WriteNeverCompletes) {
        lock.unlock();
        bus.clock.SleepMs(timeoutMs);
        return {HidStatus::Timeout, 0, ETIMEDOUT};
    }
    if (fault == SimFault::Kind::Unplug) {
        bus.RemoveLocked(d);
        if (d.m_config.replugMs >= 0) {
            // A brief unplug: the device comes back in the firmware it ran.
            d.m_bEnumerated = false;
            bus.ScheduleArrivalLocked(d, bus.clock.NowMs() + d.m_config.replugMs);
        } else {
            d.m_bPlugged = false;
        }
        lock.unlock();
        bus.Deliver();
        return {HidStatus::Error, 0, ENODEV};
    }

    std::array<uint8_t, PACKET_LEN> packet{};
    std::copy_n(report.begin() + 1, std::min(report.size() - 1, PACKET_LEN), packet.begin());
    ExchangeOutcome outcome = d.ExecuteLocked(packet);
    // Reply faults hit the way back: the command itself was carried out.
    switch (fault) {
        case SimFault::Kind::BadEcho:
            outcome.reply[1] ^= 0x80;
            break;
        case SimFault::Kind::BadDataEcho:
            outcome.reply[3] ^= 0xFF;
            break;
        case SimFault::Kind::Status0:
            outcome.reply[2] = 0;
            break;
        case SimFault::Kind::ShortReply:
            outcome.reply.resize(SHORT_REPLY_LEN);
            break;
        default:
            break;
    }

    const int latency = std::max(0, d.m_nLatencyMs);
    const int writeShare = latency / 2;
    if (fault != SimFault::Kind::NoReply) {
        // Like an input report, the reply reaches only the handles open on the interface now.
        for (auto& [id, other] : bus.handles) {
            if (other.device == &d && other.interfaceNumber == handle.interfaceNumber &&
                other.access == HidAccess::Read && bus.LiveLocked(other))
                other.replies.push_back({outcome.reply, latency - writeShare});
        }
    }
    if (outcome.bootSwitch != BootSwitch::None) {
        bus.RemoveLocked(d);
        d.m_bEnumerated = false;
        d.m_bLoader = outcome.bootSwitch == BootSwitch::ToLoader;
        bus.ScheduleArrivalLocked(d, bus.clock.NowMs() + d.m_config.reenumerationMs);
    }
    lock.unlock();
    bus.Deliver();
    bus.clock.SleepMs(writeShare);
    return {HidStatus::Ok, report.size(), 0};
}

HidResult CVirtualBus::Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) {
    Impl& bus = *m_impl;
    std::unique_lock lock(bus.mutex);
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
        lock.unlock();
        const std::size_t n = std::min(buf.size(), reply.report.size());
        std::copy_n(reply.report.begin(), n, buf.begin());
        bus.clock.SleepMs(reply.latencyMs);
        return {HidStatus::Ok, n, 0};
    }
    if (!bus.LiveLocked(handle))
        return {HidStatus::Error, 0, ENODEV};
    lock.unlock();
    bus.clock.SleepMs(timeoutMs);
    return {HidStatus::Timeout, 0, ETIMEDOUT};
}

void CVirtualBus::Cancel(HidHandle) {
    // Transfers complete or time out inside Write and Read; nothing stays pending.
}

void CVirtualBus::Close(HidHandle h) {
    if (h == INVALID_HID_HANDLE)
        return;
    std::lock_guard lock(m_impl->mutex);
    m_impl->handles.erase(h);
}

bool CVirtualBus::Start(HotplugSink sink) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->sink = std::move(sink);
    return true;
}

void CVirtualBus::Stop() {
    std::thread pump;
    {
        std::unique_lock lock(m_impl->mutex);
        m_impl->sink = nullptr;
        m_impl->events.clear();
        if (m_impl->draining && m_impl->drainer != std::this_thread::get_id())
            m_impl->drained.wait(lock, [this] { return !m_impl->draining; });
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
    std::lock_guard lock(m_impl->mutex);
    return static_cast<int>(m_impl->handles.size());
}
