// One simulated keyboard or mouse as its firmware sees it: application and loader, APROM,
// LDROM and configuration bytes, and the ISP protocol they answer. No bus here: the virtual
// bus serves the model to the transport in-process, orvik-devsim serves it through the
// kernel's uhid. Not thread-safe: the owner locks.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"

// A fault that hits one exchange of a device (exchanges counted per device from 1: each
// report written to its ISP interface is one exchange). Fires once, or on every exchange from
// then on (`onward`: a device gone mute).
struct SimFault {
    enum class Kind {
        None,
        NoReply,             // write accepted, no reply: the read times out
        BadEcho,             // reply's command byte differs
        BadDataEcho,         // write reply echoes one data byte wrong (status stays non-zero)
        Status0,             // reply status byte 0
        ShortReply,          // reply of 3 bytes (report id, command, status)
        Unplug,              // the device disappears before answering this exchange
        WriteNeverCompletes  // the write times out
    };
    Kind kind = Kind::None;
    int atExchange = 0;  // 1-based; 0 = never
    bool onward = false;
};

struct SimDeviceConfig {
    uint16_t vid = 0x6C20;  // application firmware ids
    uint16_t pid = 0x1A01;
    int family = 3;                           // 3, 5, 6, 7 -> loader identity A, C, D, B
    bool startInLoader = false;               // starts running its loader
    bool ldromHoldsLoader = false;            // LDROM already holds the carried loader for this PID
    std::array<uint8_t, 3> version{1, 0, 0};  // application version bytes
    int latencyMs = 2;                        // clock time per exchange (one USB frame each way)
    int reenumerationMs = 300;                // between removal and arrival after a boot switch
    // After an Unplug fault the device comes back (in the firmware it ran) this long later;
    // negative: it stays away.
    int replugMs = -1;
    // Listed but not to be opened by this user (no access rule).
    bool accessDenied = false;
    // Order in which the application's interfaces arrive (interface numbers). Empty:
    // ascending. Interfaces: MI_00 keyboard/mouse usage, MI_01 vendor usage 0 (ISP);
    // FOUR_INTERFACE_PID has four (MI_00..MI_03, ISP on MI_01).
    std::vector<int> arrivalOrder;
    SimFault fault;
    // Last path field: "HID#VID_..&PID_..&MI_01#<name>&<n>", n the device's index on the bus
    // (0 for the first device added). The loader's path has no &MI_ part.
    std::string name = "sim0";
};

// One interface of the running firmware.
struct SimInterface {
    int number;
    uint16_t usagePage;  // top-level collection
    uint16_t usage;
    bool isp;  // answers the ISP protocol
};

enum class SimBootSwitch { None, ToLoader, ToApplication };

// What one report written to the ISP interface came to.
struct SimExchange {
    SimFault::Kind fault = SimFault::Kind::None;  // the fault that hit it, if one did
    // The input report that answers it, report id first. Empty when nothing answers:
    // NoReply, Unplug and WriteNeverCompletes (the last two also carry out nothing).
    std::vector<uint8_t> reply;
    // The firmware restarts: the owner removes the running firmware's interfaces, then
    // calls SetInLoader and, after a re-enumeration delay, presents the new ones.
    SimBootSwitch bootSwitch = SimBootSwitch::None;
};

class CSimDeviceModel {
public:
    explicit CSimDeviceModel(const SimDeviceConfig& config);

    const SimDeviceConfig& Config() const { return m_config; }
    bool InLoader() const { return m_bLoader; }
    void SetInLoader(bool loader) { m_bLoader = loader; }
    UsbIds LoaderIds() const;
    UsbIds AppIds() const { return UsbIds{m_config.vid, m_config.pid}; }
    UsbIds RunningIds() const { return m_bLoader ? LoaderIds() : AppIds(); }

    // Interfaces of the running firmware, ascending by number.
    std::vector<SimInterface> Interfaces() const;
    // The same in the order they arrive: the configured order first (unknown or repeated
    // numbers ignored), then any not listed, ascending. The loader has only one.
    std::vector<SimInterface> ArrivalOrder() const;
    // The running firmware's interface of that number (the loader's only one whatever the
    // number), or nullptr.
    const SimInterface* FindInterface(int number) const;

    // One report (report id first, not empty) written to the ISP interface: counts the
    // exchange, fires a pending fault that is due, and carries out the command. Reply
    // faults spoil the way back only.
    SimExchange Exchange(std::span<const uint8_t> report);

    // Flash as the loader addresses it (APROM from the family's base, identity and
    // configuration areas). Bytes never written read as 0xFF.
    std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const;
    void WriteFlash(uint32_t address, std::span<const uint8_t> bytes);
    // APROM contents from the family's base, `length` bytes.
    std::vector<uint8_t> Aprom(uint32_t length) const;
    // End of the image written to APROM since its last erase (0 when none was written).
    uint32_t ApromImageEnd() const { return m_nImageEnd; }
    // LDROM contents (4 or 8 KB).
    const std::vector<uint8_t>& Ldrom() const { return m_ldrom; }
    // Stores the identity word (low half PID, high half VID) at `address`.
    void SetIdentityWord(uint32_t address, UsbIds ids);
    // Version the application reports now.
    std::array<uint8_t, 3> Version() const;

    void SetFault(SimFault fault) { m_fault = fault; }
    int LatencyMs() const { return m_nLatencyMs; }
    void SetLatencyMs(int ms) { m_nLatencyMs = ms; }
    int ExchangeCount() const { return m_nExchanges; }

private:
    // The model's own account of each family, written from the protocol and kept apart from
    // the program's chip-family table (isp/chip_family.h) on purpose: the tests compare the
    // program with it, so a slip in the program's table shows instead of being copied here.
    struct FamilyLayout {
        int family;
        UsbIds loader;
        uint32_t apromBase;
        uint32_t apromSize;
        uint32_t identityAddress;
    };
    static const FamilyLayout& LayoutOf(int family);

    using Packet = std::array<uint8_t, 64>;
    // `out.reply` holds the report id and 64 reply bytes, command echoed.
    void ExecuteApplication(const Packet& p, SimExchange& out);
    void ExecuteLoader(const Packet& p, SimExchange& out);
    bool InAprom(uint32_t a) const;
    uint8_t ApromByte(uint32_t offset) const;
    void PutAprom(uint32_t offset, uint8_t value);
    uint8_t FlashByte(uint32_t a) const;
    uint32_t LdromWindowStart() const;
    uint32_t LdromEraseBase() const;
    uint8_t ApplicationByte(uint32_t a) const;
    bool LdromHoldsCarriedLoader() const;

    const SimDeviceConfig m_config;
    const FamilyLayout& m_layout;
    bool m_bLoader;
    SimFault m_fault;
    int m_nLatencyMs;
    int m_nExchanges = 0;

    std::vector<uint8_t> m_aprom;  // from the family's base; bytes past the end read 0xFF
    std::vector<uint8_t> m_ldrom;
    // Identity and configuration bytes, keyed by flash address. APROM erase and writes
    // never touch them; they show through every read of their address.
    std::map<uint32_t, uint8_t> m_configArea;
    bool m_bApromWritten = false;
    uint32_t m_nImageEnd = 0;  // end of the image written since the last erase
};
