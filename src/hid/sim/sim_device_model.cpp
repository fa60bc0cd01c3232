#include "hid/sim/sim_device_model.h"

#include <algorithm>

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

// The fields every command shares: command, data length (bounded), mode, address.
struct PacketFields {
    uint8_t command;
    std::size_t length;
    uint8_t mode;
    uint32_t address;
};

PacketFields FieldsOf(const std::array<uint8_t, PACKET_LEN>& p) {
    return {p[0], std::min<std::size_t>(p[1], MAX_DATA), p[2], Le32(p, 4)};
}

constexpr SimInterface APP_KEYBOARD{0, 0x01, 0x06, false};
constexpr SimInterface APP_VENDOR{1, 0xFF00, 0x00, true};
constexpr SimInterface APP_CONSUMER{2, 0x0C, 0x01, false};
constexpr SimInterface APP_MOUSE{3, 0x01, 0x02, false};
constexpr SimInterface LOADER_VENDOR{0, 0xFF00, 0x00, true};

}  // namespace

// Where a family's loader keeps APROM and the identity word. An unknown family code behaves
// as family 3, the product line's default.
const CSimDeviceModel::FamilyLayout& CSimDeviceModel::LayoutOf(int family) {
    static constexpr FamilyLayout LAYOUTS[] = {
        {3, LOADER_IDENTITY_A, 0, 0x1F000, 0x1F000},
        {7, LOADER_IDENTITY_B, 0, 0x1F000, 0x7FFFC},
        {5, LOADER_IDENTITY_C, HIGH_BASE, 0x1F000, 0x1001DFFC},
        {6, LOADER_IDENTITY_D, 0, 0x1F000, 0x1EBFC},
    };
    for (const FamilyLayout& l : LAYOUTS)
        if (l.family == family)
            return l;
    return LAYOUTS[0];
}

CSimDeviceModel::CSimDeviceModel(const SimDeviceConfig& config)
    : m_config(config),
      m_layout(LayoutOf(config.family)),
      m_bLoader(config.startInLoader),
      m_fault(config.fault),
      m_nLatencyMs(config.latencyMs),
      m_ldrom(HasEightKbLdrom(config.pid) ? LDROM_SIZE_8K : LDROM_SIZE_4K, 0xFF) {
    if (config.ldromHoldsLoader) {
        const std::span<const uint8_t> image = FindLdromImage(CarriedLoaderIdFor(config.pid));
        std::copy_n(image.begin(), std::min(image.size(), m_ldrom.size()), m_ldrom.begin());
    }
    SetIdentityWord(m_layout.identityAddress, AppIds());
}

UsbIds CSimDeviceModel::LoaderIds() const {
    return m_layout.loader;
}

std::vector<SimInterface> CSimDeviceModel::Interfaces() const {
    if (m_bLoader)
        return {LOADER_VENDOR};
    if (m_config.pid == FOUR_INTERFACE_PID)
        return {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
    return {APP_KEYBOARD, APP_VENDOR};
}

std::vector<SimInterface> CSimDeviceModel::ArrivalOrder() const {
    const std::vector<SimInterface> all = Interfaces();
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

const SimInterface* CSimDeviceModel::FindInterface(int number) const {
    static const SimInterface all[] = {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
    if (m_bLoader)
        return &LOADER_VENDOR;
    for (const SimInterface& i : all)
        if (i.number == number)
            return &i;
    return nullptr;
}

SimExchange CSimDeviceModel::Exchange(std::span<const uint8_t> report) {
    SimExchange out;
    const int exchange = ++m_nExchanges;
    if (m_fault.kind != SimFault::Kind::None &&
        (m_fault.atExchange == exchange || (m_fault.onward && m_fault.atExchange < exchange))) {
        out.fault = m_fault.kind;
        if (!m_fault.onward)
            m_fault = SimFault{};
    }
    if (out.fault == SimFault::Kind::WriteNeverCompletes || out.fault == SimFault::Kind::Unplug)
        return out;

    Packet packet{};
    if (!report.empty())
        std::copy_n(report.begin() + 1, std::min(report.size() - 1, PACKET_LEN), packet.begin());
    out.reply.assign(REPLY_REPORT_LEN, 0);
    out.reply[1] = packet[0];
    if (m_bLoader) {
        ExecuteLoader(packet, out);
    } else {
        ExecuteApplication(packet, out);
    }
    // Reply faults hit the way back: the command itself was carried out.
    switch (out.fault) {
        case SimFault::Kind::NoReply:
            out.reply.clear();
            break;
        case SimFault::Kind::BadEcho:
            out.reply[1] ^= 0x80;
            break;
        case SimFault::Kind::BadDataEcho:
            out.reply[3] ^= 0xFF;
            break;
        case SimFault::Kind::Status0:
            out.reply[2] = 0;
            break;
        case SimFault::Kind::ShortReply:
            out.reply.resize(SHORT_REPLY_LEN);
            break;
        default:
            break;
    }
    return out;
}

std::vector<uint8_t> CSimDeviceModel::ReadFlash(uint32_t address, uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = FlashByte(address + i);
    return out;
}

void CSimDeviceModel::WriteFlash(uint32_t address, std::span<const uint8_t> bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        // Configuration bytes stay in the configuration layer (0xFF erases one), all
        // other bytes inside APROM land in APROM.
        if (m_configArea.count(a) || !InAprom(a)) {
            if (bytes[i] == 0xFF) {
                m_configArea.erase(a);
            } else {
                m_configArea[a] = bytes[i];
            }
        } else {
            PutAprom(a - m_layout.apromBase, bytes[i]);
        }
    }
}

std::vector<uint8_t> CSimDeviceModel::Aprom(uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = ApromByte(i);
    return out;
}

void CSimDeviceModel::SetIdentityWord(uint32_t address, UsbIds ids) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(ids.pid), static_cast<uint8_t>(ids.pid >> 8),
                              static_cast<uint8_t>(ids.vid), static_cast<uint8_t>(ids.vid >> 8)};
    for (uint32_t i = 0; i < 4; ++i)
        m_configArea[address + i] = bytes[i];
}

// The configured version until APROM is first written; then the image's own bytes at
// 0x100..0x102, or zeros when the image written since the last erase is shorter.
std::array<uint8_t, 3> CSimDeviceModel::Version() const {
    if (!m_bApromWritten)
        return m_config.version;
    if (m_nImageEnd < VERSION_OFFSET + 3)
        return {0, 0, 0};
    return {ApromByte(VERSION_OFFSET), ApromByte(VERSION_OFFSET + 1),
            ApromByte(VERSION_OFFSET + 2)};
}

// Application firmware: version, reads through its APROM and LDROM windows, and the
// loader installation (LDROM erase and write).
void CSimDeviceModel::ExecuteApplication(const Packet& p, SimExchange& out) {
    const auto [command, length, mode, address] = FieldsOf(p);
    uint8_t* reply = &out.reply[1];
    switch (command) {
        case CMD_GET_VERSION: {
            const std::array<uint8_t, 3> v = Version();
            std::copy(v.begin(), v.end(), reply + 1);
            break;
        }
        case CMD_READ:
            if (mode != MODE_APP)
                break;
            for (std::size_t i = 0; i < length; ++i)
                reply[2 + i] = ApplicationByte(address + static_cast<uint32_t>(i));
            break;
        case CMD_ERASE:
            // Only the erase of this LDROM's own size at its own base: 4 KB from 0,
            // 8 KB from the high base. The other variant's erase changes nothing.
            if (p[1] != AREA_LDROM || address != m_ldrom.size() || Le32(p, 8) != LdromEraseBase())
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
            if (LdromHoldsCarriedLoader())
                out.bootSwitch = SimBootSwitch::ToLoader;
            break;
        default:
            break;
    }
}

// Loader firmware: reads of its flash view, APROM erase and write, restart into the
// application.
void CSimDeviceModel::ExecuteLoader(const Packet& p, SimExchange& out) {
    const auto [command, length, mode, address] = FieldsOf(p);
    uint8_t* reply = &out.reply[1];
    switch (command) {
        case CMD_READ:
            if (mode != MODE_LOADER_READ)
                break;
            for (std::size_t i = 0; i < length; ++i)
                reply[2 + i] = FlashByte(address + static_cast<uint32_t>(i));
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
            if (mode != MODE_LOADER_WRITE || !RangeInside(address, static_cast<uint32_t>(length),
                                                          m_layout.apromBase, m_layout.apromSize))
                break;
            for (std::size_t i = 0; i < length; ++i)
                PutAprom(address - m_layout.apromBase + static_cast<uint32_t>(i), p[8 + i]);
            m_bApromWritten = true;
            m_nImageEnd = std::max<uint32_t>(
                m_nImageEnd, address - m_layout.apromBase + static_cast<uint32_t>(length));
            reply[1] = 1;
            break;
        case CMD_SWITCH_BOOT:
            reply[1] = 1;
            out.bootSwitch = SimBootSwitch::ToApplication;
            break;
        default:
            break;
    }
}

bool CSimDeviceModel::InAprom(uint32_t a) const {
    return RangeInside(a, 1, m_layout.apromBase, m_layout.apromSize);
}

uint8_t CSimDeviceModel::ApromByte(uint32_t offset) const {
    return offset < m_aprom.size() ? m_aprom[offset] : 0xFF;
}

void CSimDeviceModel::PutAprom(uint32_t offset, uint8_t value) {
    if (offset >= m_aprom.size())
        m_aprom.resize(offset + 1, 0xFF);
    m_aprom[offset] = value;
}

// The loader's view: configuration bytes over APROM, 0xFF elsewhere.
uint8_t CSimDeviceModel::FlashByte(uint32_t a) const {
    if (auto it = m_configArea.find(a); it != m_configArea.end())
        return it->second;
    if (InAprom(a))
        return ApromByte(a - m_layout.apromBase);
    return 0xFF;
}

uint32_t CSimDeviceModel::LdromWindowStart() const {
    return HasEightKbLdrom(m_config.pid) ? HIGH_BASE : LDROM_WINDOW_4K;
}

uint32_t CSimDeviceModel::LdromEraseBase() const {
    return HasEightKbLdrom(m_config.pid) ? HIGH_BASE : 0;
}

// The application's view: APROM from address 0, LDROM at its window.
uint8_t CSimDeviceModel::ApplicationByte(uint32_t a) const {
    if (a < APP_APROM_WINDOW_END)
        return FlashByte(m_layout.apromBase + a);
    const uint32_t start = LdromWindowStart();
    if (a >= start && a - start < m_ldrom.size())
        return m_ldrom[a - start];
    return 0xFF;
}

bool CSimDeviceModel::LdromHoldsCarriedLoader() const {
    for (const LoaderImageInfo& info : LOADER_IMAGES) {
        const std::span<const uint8_t> image = FindLdromImage(info.id);
        if (image.empty() || image.size() > m_ldrom.size())
            continue;
        if (std::equal(image.begin(), image.end(), m_ldrom.begin()))
            return true;
    }
    return false;
}
