/*
 * Simulates a device that runs either an application or a loader over an in-memory flash: APROM
 * stored as far as it was written, LDROM sized by the PID, and configuration bytes kept in a map
 * laid over APROM. Exchange counts each report, applies any scripted fault, and runs the packet
 * through the application or loader handler, which fill a 65-byte reply. A power-cut fault runs
 * the command torn, choosing what survives from seed and exchange count. Every flash or
 * boot-selection change reaches FlashChanged, which passes a full State snapshot to the configured
 * callback.
 */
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
// A packet is the 64 bytes after the report id; its data starts at offset 8, so at most 56 data
// bytes fit.
constexpr std::size_t PACKET_LEN = 64;
constexpr std::size_t MAX_DATA = 56;
constexpr std::size_t REPLY_REPORT_LEN = 65;  // report id 0 + 64 reply bytes
constexpr std::size_t SHORT_REPLY_LEN = 3;    // report id, command, status

// The high base is where family 5 keeps APROM and where an 8 KB LDROM is both erased and windowed.
constexpr uint32_t HIGH_BASE = 0x10000000;
// Both ends equal 0x100000, so a 4 KB LDROM appears right after the application's APROM window.
constexpr uint32_t APP_APROM_WINDOW_END = 0x100000;  // application reads below: APROM
constexpr uint32_t LDROM_WINDOW_4K = 0x100000;
constexpr uint32_t LDROM_SIZE_4K = 0x1000;
constexpr uint32_t LDROM_SIZE_8K = 0x2000;
constexpr uint32_t VERSION_OFFSET = 0x100;   // the application's version bytes in its image
constexpr uint32_t RESET_VECTOR_OFFSET = 4;  // the core's reset vector in APROM
// A torn write picks one outcome per 4-byte word, not per byte.
constexpr uint32_t WORD = 4;                 // a write tears word by word

// True when the PID's top four bits are 0xD, e.g. 0xD123 >> 12 = 0xD; such PIDs get the 8 KB LDROM
// at the high base.
bool HasEightKbLdrom(uint16_t pid) {
    return (pid >> 12) == 0xD;
}

// The carried loader meant for an application PID (chosen by the PID's top four bits).
int CarriedLoaderIdFor(uint16_t pid) {
    // PIDs 0x1xxx and 0xExxx share one image; any top nibble not listed falls to the default.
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
    // Little-endian: bytes 01 02 03 04 give 0x04030201. The top byte is widened before the shift
    // so a value of 0x80 or more is not shifted into a signed int.
    return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) | (static_cast<uint32_t>(p[at + 3]) << 24);
}

// A range [start, start + count) inside [areaStart, areaStart + areaSize), without overflow.
bool RangeInside(uint32_t start, uint32_t count, uint32_t areaStart, uint32_t areaSize) {
    if (start < areaStart)
        return false;
    // The end is computed in 64 bits so a start near 2^32 with a large count cannot wrap to a
    // small end and pass; an empty range exactly at the area's end passes.
    const uint64_t end = static_cast<uint64_t>(start) + count;
    return end <= static_cast<uint64_t>(areaStart) + areaSize;
}

// The fields every command shares: command, data length (bounded), mode, address.
struct PacketFields {
    uint8_t command;
    // Byte 1 clamped to 56, so copying length bytes from offset 8 stays inside the 64-byte packet.
    std::size_t length;
    uint8_t mode;
    uint32_t address;
};

PacketFields FieldsOf(const std::array<uint8_t, PACKET_LEN>& p) {
    // Byte 0 is the command, byte 1 the length, byte 2 the mode, bytes 4..7 the little-endian
    // address; byte 3 is not read.
    return {p[0], std::min<std::size_t>(p[1], MAX_DATA), p[2], Le32(p, 4)};
}

constexpr SimInterface APP_KEYBOARD{0, 0x01, 0x06, false};
constexpr SimInterface APP_VENDOR{1, 0xFF00, 0x00, true};
constexpr SimInterface APP_CONSUMER{2, 0x0C, 0x01, false};
constexpr SimInterface APP_MOUSE{3, 0x01, 0x02, false};
// The loader's one interface carries the application's vendor-interface values but is numbered 0.
constexpr SimInterface LOADER_VENDOR{0, 0xFF00, 0x00, true};

}  // namespace

// Where a family's loader keeps APROM and the identity word. An unknown family code behaves
// as family 3, the product line's default.
const CSimDeviceModel::FamilyLayout& CSimDeviceModel::LayoutOf(int family) {
    // Static storage, so the reference kept in m_layout stays valid for the object's whole life.
    static constexpr FamilyLayout LAYOUTS[] = {
        {3, LOADER_IDENTITY_A, 0, 0x1F000, 0x1F000},
        {7, LOADER_IDENTITY_B, 0, 0x1F000, 0x7FFFC},
        {5, LOADER_IDENTITY_C, HIGH_BASE, 0x1F000, 0x1001DFFC},
        {6, LOADER_IDENTITY_D, 0, 0x1F000, 0x1EBFC},
    };
    for (const FamilyLayout& l : LAYOUTS)
        if (l.family == family)
            return l;
    // An unmatched family code falls back to the first entry.
    return LAYOUTS[0];
}

CSimDeviceModel::CSimDeviceModel(const SimDeviceConfig& config)
    : m_config(config),
      m_layout(LayoutOf(config.family)),
      m_bLoader(config.startInLoader),
      m_fault(config.fault),
      m_nLatencyMs(config.latencyMs),
      m_bBootLdrom(config.startInLoader),
      // A device made running its loader runs the maker's loader unless ours is there.
      m_bMakersLoader(config.startInLoader && !config.ldromHoldsLoader),
      m_ldrom(LdromSizeFor(config.pid), 0xFF) {
    // A restored state replaces the config's boot selection and flash. APROM is cut to the
    // family's size and LDROM bytes past this PID's LDROM size are dropped, so a state saved under
    // another family or PID still fits.
    if (const SimDeviceState* s = config.restored.get()) {
        m_bBootLdrom = s->bootFromLdrom;
        m_bMakersApplication = s->makersApplication;
        m_bMakersLoader = s->makersLoader;
        m_bApromWritten = s->apromWritten;
        m_nImageEnd = s->imageEnd;
        m_aprom = s->aprom;
        if (m_aprom.size() > m_layout.apromSize)
            m_aprom.resize(m_layout.apromSize);
        std::copy_n(s->ldrom.begin(), std::min(s->ldrom.size(), m_ldrom.size()), m_ldrom.begin());
        m_configArea = s->configuration;
    } else {
        // A fresh LDROM starts all 0xFF and receives the carried loader for this PID when the
        // config says it is there; the identity word is placed without notifying onFlashChange.
        if (config.ldromHoldsLoader) {
            const std::span<const uint8_t> image = FindLdromImage(CarriedLoaderIdFor(config.pid));
            std::copy_n(image.begin(), std::min(image.size(), m_ldrom.size()), m_ldrom.begin());
        }
        PutIdentityWord(m_layout.identityAddress, AppIds());
    }
    // Booted last, because whether the chosen firmware runs depends on the flash set up above.
    BootFrom(m_bBootLdrom);
}

uint32_t CSimDeviceModel::LdromSizeFor(uint16_t pid) {
    return HasEightKbLdrom(pid) ? LDROM_SIZE_8K : LDROM_SIZE_4K;
}

// Changes the running firmware only; the stored boot selection that PowerOn follows is left as it
// is.
void CSimDeviceModel::SetInLoader(bool loader) {
    BootFrom(loader);
}

void CSimDeviceModel::BootFrom(bool loader) {
    m_bLoader = loader;
    // m_bRuns says whether the chosen firmware is intact: the loader when the maker's loader is
    // assumed or LDROM begins with a carried image, the application when its reset vector is
    // programmed.
    m_bRuns = loader ? LoaderWhole() : ApplicationRuns();
}

void CSimDeviceModel::PowerOn() {
    m_bPowered = true;
    // Boots whatever the stored selection names, so a selection changed before a power cut takes
    // effect here.
    BootFrom(m_bBootLdrom);
}

bool CSimDeviceModel::LoaderWhole() const {
    return m_bMakersLoader || HoldsCarriedLoader(m_ldrom);
}

bool CSimDeviceModel::ApplicationRuns() const {
    if (m_bMakersApplication)
        return true;
    // APROM bytes 4..7 hold the reset vector; any of them not 0xFF counts as programmed. A freshly
    // erased APROM returns false unless the maker's application is assumed.
    for (uint32_t i = RESET_VECTOR_OFFSET; i < RESET_VECTOR_OFFSET + 4; ++i)
        if (ApromByte(i) != 0xFF)
            return true;
    return false;
}

SimDeviceState CSimDeviceModel::State() const {
    // A complete copy of flash and flags, of the same type the constructor takes back through
    // config.restored.
    SimDeviceState s;
    s.ids = AppIds();
    s.family = m_config.family;
    s.version = m_config.version;
    s.bootFromLdrom = m_bBootLdrom;
    s.makersApplication = m_bMakersApplication;
    s.makersLoader = m_bMakersLoader;
    s.apromWritten = m_bApromWritten;
    s.imageEnd = m_nImageEnd;
    s.aprom = m_aprom;
    s.ldrom = m_ldrom;
    s.configuration = m_configArea;
    return s;
}

void CSimDeviceModel::FlashChanged() {
    // Each call copies the whole state, so one 56-byte write copies all stored APROM once for the
    // callback.
    if (m_config.onFlashChange)
        m_config.onFlashChange(State());
}

void CSimDeviceModel::SetBootSelection(bool ldrom) {
    // Selecting what is already selected changes nothing and notifies no one.
    if (m_bBootLdrom == ldrom)
        return;
    m_bBootLdrom = ldrom;
    FlashChanged();
}

// splitmix64 over (seed, exchange, item): small, and the same everywhere.
uint64_t CSimDeviceModel::TearChoice(uint64_t item, uint64_t choices) const {
    // Mixing seed, exchange count and item makes one seed tear a given exchange the same way on
    // every run. Item 0 serves the erase and boot choices, 1 plus the word index serves write
    // words; the modulo gives 0..choices-1.
    uint64_t z = (static_cast<uint64_t>(m_config.seed) << 32) ^
                 (static_cast<uint64_t>(m_nExchanges) << 20) ^ item;
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z % choices;
}

UsbIds CSimDeviceModel::LoaderIds() const {
    return m_layout.loader;
}

std::vector<SimInterface> CSimDeviceModel::Interfaces() const {
    // A device whose chosen firmware is not intact shows no interfaces at all, as if it had not
    // enumerated.
    if (!Runs())
        return {};
    if (m_bLoader)
        return {LOADER_VENDOR};
    if (m_config.pid == FOUR_INTERFACE_PID)
        return {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
    // Two interfaces unless the PID is FOUR_INTERFACE_PID, which adds consumer and mouse.
    return {APP_KEYBOARD, APP_VENDOR};
}

std::vector<SimInterface> CSimDeviceModel::ArrivalOrder() const {
    const std::vector<SimInterface> all = Interfaces();
    if (m_bLoader || all.empty())
        return all;
    // Numbers in config.arrivalOrder come first in that order, skipping unknown and repeated
    // numbers; interfaces it leaves out follow in their natural order. Example: order {1} with two
    // interfaces gives 1 then 0.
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
    // Static storage so the returned pointer stays valid after the call.
    static const SimInterface all[] = {APP_KEYBOARD, APP_VENDOR, APP_CONSUMER, APP_MOUSE};
    if (!Runs())
        return nullptr;
    // In the loader every number yields its single interface.
    if (m_bLoader)
        return &LOADER_VENDOR;
    for (const SimInterface& i : all)
        if (i.number == number)
            return &i;
    return nullptr;
}

SimExchange CSimDeviceModel::Exchange(std::span<const uint8_t> report) {
    SimExchange out;
    // Exchanges count from 1 and are counted before the fault check, so atExchange 1 means the
    // first report.
    const int exchange = ++m_nExchanges;
    // A one-shot fault fires on its exchange and is then cleared; an onward fault fires on its
    // exchange and on every later one.
    if (m_fault.kind != SimFault::Kind::None &&
        (m_fault.atExchange == exchange || (m_fault.onward && m_fault.atExchange < exchange))) {
        out.fault = m_fault.kind;
        if (!m_fault.onward)
            m_fault = SimFault{};
    }
    // These faults lose the report before the firmware sees it: no command runs and no reply comes
    // back.
    if (out.fault == SimFault::Kind::WriteNeverCompletes || out.fault == SimFault::Kind::Unplug)
        return out;

    Packet packet{};
    // Byte 0 is the report id and is dropped; a report under 65 bytes leaves the rest of the
    // packet zero, a longer one is cut to 64 bytes.
    if (!report.empty())
        std::copy_n(report.begin() + 1, std::min(report.size() - 1, PACKET_LEN), packet.begin());
    // A power cut carries out part of the command and gives no reply.
    if (out.fault == SimFault::Kind::PowerCut) {
        ExecuteTorn(packet);
        return out;
    }
    // Report id 0, the echoed command at [1]; status and data are filled in by the handlers, all
    // else stays 0.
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
    // Unlike WriteArea this sets neither the written flag nor the image end, so Version keeps the
    // configured version.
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
    FlashChanged();
}

std::vector<uint8_t> CSimDeviceModel::Aprom(uint32_t length) const {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i)
        out[i] = ApromByte(i);
    return out;
}

void CSimDeviceModel::SetIdentityWord(uint32_t address, UsbIds ids) {
    PutIdentityWord(address, ids);
    FlashChanged();
}

void CSimDeviceModel::PutIdentityWord(uint32_t address, UsbIds ids) {
    // Little-endian PID then VID: PID 0x1A01 with VID 0x6C20 gives 01 1A 20 6C from address
    // upward.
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
    // Example: an image written only up to 0x102 ends below 0x103, so its version reads as zeros.
    if (m_nImageEnd < VERSION_OFFSET + 3)
        return {0, 0, 0};
    return {ApromByte(VERSION_OFFSET), ApromByte(VERSION_OFFSET + 1),
            ApromByte(VERSION_OFFSET + 2)};
}

// Application firmware: version, reads through its APROM and LDROM windows, and the
// loader installation (LDROM erase and write).
void CSimDeviceModel::ExecuteApplication(const Packet& p, SimExchange& out) {
    const auto [command, length, mode, address] = FieldsOf(p);
    // reply[0] is the echoed command, reply[1] the status (1 on success) and data starts at
    // reply[2]; 56 data bytes end well inside the 65-byte reply.
    uint8_t* reply = &out.reply[1];
    switch (command) {
        case CMD_GET_VERSION: {
            // The version takes the status position: its three bytes go to reply[1..3].
            const std::array<uint8_t, 3> v = Version();
            std::copy(v.begin(), v.end(), reply + 1);
            break;
        }
        case CMD_READ:
            // A read in another mode leaves status 0 and the data all zero.
            if (mode != MODE_APP)
                break;
            for (std::size_t i = 0; i < length; ++i)
                reply[2 + i] = ApplicationByte(address + static_cast<uint32_t>(i));
            break;
        case CMD_ERASE:
            if (!EraseMatches(p))
                break;
            // The whole LDROM is erased; EraseMatches has already required the count to equal its
            // size.
            EraseArea(static_cast<uint32_t>(m_ldrom.size()));
            reply[1] = 1;
            break;
        case CMD_WRITE:
            // The data is echoed before the range check, so a rejected write still echoes its
            // bytes with status 0.
            std::copy_n(&p[8], length, reply + 2);
            if (!WriteMatches(p))
                break;
            WriteArea(p, false);
            reply[1] = 1;
            break;
        case CMD_SWITCH_BOOT:
            reply[1] = 1;
            // Without a loader it knows, the application keeps running: nothing is
            // removed and nothing re-enumerates.
            if (HoldsCarriedLoader(m_ldrom)) {
                SetBootSelection(true);
                out.bootSwitch = SimBootSwitch::ToLoader;
            }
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
            // Loader reads need the read mode and see configuration bytes over APROM.
            if (mode != MODE_LOADER_READ)
                break;
            for (std::size_t i = 0; i < length; ++i)
                reply[2 + i] = FlashByte(address + static_cast<uint32_t>(i));
            break;
        case CMD_ERASE:
            if (!EraseMatches(p))
                break;
            EraseArea(address);  // the byte count travels in the address field
            reply[1] = 1;
            break;
        case CMD_WRITE:
            std::copy_n(&p[8], length, reply + 2);
            if (!WriteMatches(p))
                break;
            WriteArea(p, false);
            reply[1] = 1;
            break;
        case CMD_SWITCH_BOOT:
            reply[1] = 1;
            // Only the selection for the next boot changes here; the caller acts on bootSwitch to
            // restart the device.
            SetBootSelection(false);
            out.bootSwitch = SimBootSwitch::ToApplication;
            break;
        default:
            break;
    }
}

void CSimDeviceModel::ExecuteTorn(const Packet& p) {
    switch (p[0]) {
        case CMD_ERASE: {
            if (!EraseMatches(p))
                break;
            // The loader's count is the address field capped at the APROM size; the application
            // always means its whole LDROM.
            const uint32_t count = m_bLoader ? std::min(Le32(p, 4), m_layout.apromSize)
                                             : static_cast<uint32_t>(m_ldrom.size());
            // Rounded up: a count one byte over a page makes two pages.
            const uint32_t pages = (count + SIM_FLASH_PAGE - 1) / SIM_FLASH_PAGE;
            if (pages == 0)
                break;
            // Pages before the cut are erased, and so is the one it was erasing.
            const uint32_t done = static_cast<uint32_t>(TearChoice(0, pages)) + 1;
            // Example: three pages and a choice of 1 erase two pages; the cap at count keeps a
            // partial last page partial.
            EraseArea(std::min(count, done * SIM_FLASH_PAGE));
            break;
        }
        case CMD_WRITE:
            // Each word of a torn write is decided on its own in WriteArea.
            if (WriteMatches(p))
                WriteArea(p, true);
            break;
        case CMD_SWITCH_BOOT:
            // The boot selection is one configuration word: it is either written or not.
            if (TearChoice(0, 2) == 1 && (m_bLoader || HoldsCarriedLoader(m_ldrom)))
                SetBootSelection(!m_bLoader);
            break;
        default:
            break;
    }
}

// Only the erase of this LDROM's own size at its own base (4 KB from 0, 8 KB from the high
// base) for the application; for the loader, the family's APROM base (byte count in the
// address field). Other erases change nothing.
bool CSimDeviceModel::EraseMatches(const Packet& p) const {
    // Bytes 4..7 carry the count and 8..11 the base, while byte 1 names the area. A 4 KB part's
    // application must send count 0x1000 and base 0.
    const uint32_t count = Le32(p, 4);
    const uint32_t base = Le32(p, 8);
    if (m_bLoader)
        return p[1] == AREA_APROM && base == m_layout.apromBase;
    return p[1] == AREA_LDROM && count == m_ldrom.size() && base == LdromEraseBase();
}

bool CSimDeviceModel::WriteMatches(const Packet& p) const {
    const auto [command, length, mode, address] = FieldsOf(p);
    const auto n = static_cast<uint32_t>(length);
    if (m_bLoader)
        return mode == MODE_LOADER_WRITE &&
               RangeInside(address, n, m_layout.apromBase, m_layout.apromSize);
    return mode == MODE_APP &&
           RangeInside(address, n, LdromWindowStart(), static_cast<uint32_t>(m_ldrom.size()));
}

void CSimDeviceModel::EraseArea(uint32_t count) {
    if (m_bLoader) {
        // Clamped to APROM size and to the stored bytes, since bytes never stored already read as
        // 0xFF.
        const uint32_t filled =
            std::min<uint32_t>(std::min(count, m_layout.apromSize), m_aprom.size());
        std::fill_n(m_aprom.begin(), filled, 0xFF);
        // The written flag stays set, so after an erase Version gives zeros until new bytes pass
        // 0x102.
        m_nImageEnd = 0;
        m_bMakersApplication = false;
    } else {
        std::fill_n(m_ldrom.begin(), std::min<std::size_t>(count, m_ldrom.size()), 0xFF);
        // Any LDROM erase, even a partial one, drops the maker's loader.
        m_bMakersLoader = false;
    }
    FlashChanged();
}

void CSimDeviceModel::WriteArea(const Packet& p, bool torn) {
    const auto [command, length, mode, address] = FieldsOf(p);
    // Relative to APROM or LDROM start; WriteMatches has kept offset and offset plus length inside
    // the area.
    const uint32_t offset = address - (m_bLoader ? m_layout.apromBase : LdromWindowStart());
    for (std::size_t i = 0; i < length; ++i) {
        // Old (0), new (1) or erased (2), word by word when torn.
        const uint64_t outcome = torn ? TearChoice(1 + (offset + i) / WORD, 3) : 1;
        if (outcome == 0)
            continue;
        const uint8_t value = outcome == 1 ? p[8 + i] : 0xFF;
        const uint32_t at = offset + static_cast<uint32_t>(i);
        if (m_bLoader) {
            PutAprom(at, value);
        } else {
            m_ldrom[at] = value;
        }
    }
    if (m_bLoader) {
        // Even a torn write counts as written and can extend the image end, so Version reads the
        // image's own bytes afterward.
        m_bApromWritten = true;
        m_bMakersApplication = false;
        m_nImageEnd = std::max<uint32_t>(m_nImageEnd, offset + static_cast<uint32_t>(length));
    } else {
        m_bMakersLoader = false;
    }
    FlashChanged();
}

bool CSimDeviceModel::InAprom(uint32_t a) const {
    // Addresses outside this range land only in the configuration layer.
    return RangeInside(a, 1, m_layout.apromBase, m_layout.apromSize);
}

uint8_t CSimDeviceModel::ApromByte(uint32_t offset) const {
    return offset < m_aprom.size() ? m_aprom[offset] : 0xFF;
}

void CSimDeviceModel::PutAprom(uint32_t offset, uint8_t value) {
    // APROM is stored up to the highest byte written; growth fills the gap with 0xFF, matching
    // what ApromByte returns for unstored bytes.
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
    // A 4 KB part is windowed at 0x100000 but erased at base 0; an 8 KB part uses the high base
    // for both.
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
    // The test a >= start comes before the subtraction, so a - start cannot wrap.
    if (a >= start && a - start < m_ldrom.size())
        return m_ldrom[a - start];
    return 0xFF;
}

bool CSimDeviceModel::HoldsCarriedLoader(std::span<const uint8_t> ldrom) {
    // True when LDROM begins byte for byte with any non-empty carried image; bytes after the image
    // are ignored, and an image longer than LDROM never matches.
    for (const LoaderImageInfo& info : LOADER_IMAGES) {
        const std::span<const uint8_t> image = FindLdromImage(info.id);
        if (image.empty() || image.size() > ldrom.size())
            continue;
        if (std::equal(image.begin(), image.end(), ldrom.begin()))
            return true;
    }
    return false;
}
