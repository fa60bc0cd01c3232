// One simulated keyboard or mouse as its firmware sees it: application and loader, APROM,
// LDROM and configuration bytes, and the ISP protocol they answer. No bus here: the virtual
// bus serves the model to the transport in-process, orvik-devsim serves it through the
// kernel's uhid. Not thread-safe: the owner locks.
//
// The chip families' layouts are the model's own constants, kept apart from the program's:
// the model is the oracle the program is tested against, so it must not share its tables.
//
// Boot rule. The configuration holds a boot selection (APROM or LDROM) that survives power:
// the application's boot switch sets it to LDROM (only when LDROM holds a loader it knows),
// the loader's sets it to APROM; then the chip restarts. At every start (restart or power
// return) the chip runs what the selection names, if that firmware can run:
// - the loader runs when LDROM holds it whole: the maker's loader of a device that came
//   running it, untouched since, or one of the loader images the program carries, byte for
//   byte. Anything else (an LDROM torn by a cut erase or write) does not run: the device
//   stays silent, no interface appears, and no program can reach it again (bricked);
// - the application runs when APROM still holds the maker's application (never erased), or
//   when its reset vector (the word at APROM offset 4) is programmed. With an erased vector
//   the core faults at once: silent as above. With a programmed vector it runs whatever
//   the rest of APROM holds: it answers as the application does and reports as its version
//   the bytes its image has at 0x100 (erased bytes included), so a torn application may
//   run and misbehave.
//
// Tearing rule (power cut in the middle of an exchange, `SimFault::Kind::PowerCut`). The
// command of that exchange is carried out in part, as flash tears, and nothing answers:
// - an erase works page by page (SIM_FLASH_PAGE bytes) from its start; it stops after a
//   seeded number of pages, and the page it was erasing is left erased;
// - a write leaves each 32-bit word of its target old, new or erased, chosen per word by
//   the seeded rule;
// - a boot switch leaves the boot selection old or new, chosen by the seeded rule;
// - other commands change nothing.
// The seeded rule is a hash of (seed, exchange number, page or word index): the same seed
// and exchange tear the same way every time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
        NoReply,              // write accepted, no reply: the read times out
        BadEcho,              // reply's command byte differs
        BadDataEcho,          // write reply echoes one data byte wrong (status stays non-zero)
        Status0,              // reply status byte 0
        ShortReply,           // reply of 3 bytes (report id, command, status)
        Unplug,               // the device disappears before answering this exchange
        WriteNeverCompletes,  // the write times out
        PowerCut,             // power lost during the exchange: its command tears, then the
                              // device is gone (back after replugMs, booting from its flash)
        Kill                  // the program dies (SIGKILL) once the device has carried out the
                              // exchange; the device keeps power
    };
    Kind kind = Kind::None;
    int atExchange = 0;  // 1-based; 0 = never
    bool onward = false;
};

// Everything of a device that outlives a run: what describes it and what its flash holds.
// The state file stores exactly this (sim_state_file.h).
struct SimDeviceState {
    UsbIds ids{0x6C20, 0x1A01};  // application firmware ids
    int family = 3;
    std::array<uint8_t, 3> version{1, 0, 0};    // the maker's application's version bytes
    bool bootFromLdrom = false;                 // the configuration's boot selection
    bool makersApplication = true;              // APROM never erased nor written
    bool makersLoader = false;                  // LDROM holds the maker's loader, untouched
    bool apromWritten = false;                  // APROM written since the device was made
    uint32_t imageEnd = 0;                      // end of the image written since the last erase
    std::vector<uint8_t> aprom;                 // from the family's base; past the end: 0xFF
    std::vector<uint8_t> ldrom;                 // the whole LDROM (4 or 8 KB)
    std::map<uint32_t, uint8_t> configuration;  // identity and configuration bytes by address
};

// The flash page an erase works through, in bytes (the model's own figure).
inline constexpr uint32_t SIM_FLASH_PAGE = 512;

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
    // Tearing seed of power cuts (see the tearing rule above).
    uint32_t seed = 0;
    // A device that existed before this run: its flash and boot selection come from here (the
    // ids, family and version above must be the state's).
    std::shared_ptr<const SimDeviceState> restored;
    // Called after every change of flash or of the boot selection, with the owner's lock held.
    std::function<void(const SimDeviceState&)> onFlashChange;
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
    // NoReply, Unplug, WriteNeverCompletes (the last two also carry out nothing) and PowerCut
    // (the owner removes the interfaces, then calls PowerOff).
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
    // The chip restarts into the loader or the application (after a boot switch): whether
    // that firmware runs follows the boot rule.
    void SetInLoader(bool loader);
    // The running firmware runs: powered, and whole by the boot rule. A device that does not
    // run has no interfaces.
    bool Runs() const { return m_bPowered && m_bRuns; }
    bool Powered() const { return m_bPowered; }
    // After a power-cut exchange the owner removes the interfaces, then cuts the power here.
    void PowerOff() { m_bPowered = false; }
    // Power returns: the chip starts from its boot selection.
    void PowerOn();
    bool BootsFromLdrom() const { return m_bBootLdrom; }
    // What outlives the run.
    SimDeviceState State() const;
    // LDROM holds one of the loader images the program carries, byte for byte.
    static bool HoldsCarriedLoader(std::span<const uint8_t> ldrom);
    // LDROM size of an application PID (4 or 8 KB).
    static uint32_t LdromSizeFor(uint16_t pid);
    UsbIds LoaderIds() const;
    UsbIds AppIds() const { return UsbIds{m_config.vid, m_config.pid}; }
    UsbIds RunningIds() const { return m_bLoader ? LoaderIds() : AppIds(); }

    // Interfaces of the running firmware, ascending by number (none when it does not run).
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
    // The command of a power-cut exchange, carried out in part (tearing rule).
    void ExecuteTorn(const Packet& p);
    uint64_t TearChoice(uint64_t item, uint64_t choices) const;
    void SetBootSelection(bool ldrom);
    void BootFrom(bool loader);
    void FlashChanged();
    void PutIdentityWord(uint32_t address, UsbIds ids);
    bool LoaderWhole() const;
    bool ApplicationRuns() const;
    // Whether an erase or a write packet hits the running firmware's area, as it checks.
    bool EraseMatches(const Packet& p) const;
    bool WriteMatches(const Packet& p) const;
    // Erases the running firmware's area (LDROM for the application, APROM for the loader)
    // up to `count` bytes from its start.
    void EraseArea(uint32_t count);
    // Writes a packet's data to the running firmware's area; `torn`: by the tearing rule.
    void WriteArea(const Packet& p, bool torn);
    bool InAprom(uint32_t a) const;
    uint8_t ApromByte(uint32_t offset) const;
    void PutAprom(uint32_t offset, uint8_t value);
    uint8_t FlashByte(uint32_t a) const;
    uint32_t LdromWindowStart() const;
    uint32_t LdromEraseBase() const;
    uint8_t ApplicationByte(uint32_t a) const;

    const SimDeviceConfig m_config;
    const FamilyLayout& m_layout;
    bool m_bLoader;
    SimFault m_fault;
    int m_nLatencyMs;
    int m_nExchanges = 0;
    bool m_bBootLdrom;  // the configuration's boot selection
    bool m_bPowered = true;
    bool m_bRuns = true;  // the running firmware is whole (boot rule)
    bool m_bMakersApplication = true;
    bool m_bMakersLoader;

    std::vector<uint8_t> m_aprom;  // from the family's base; bytes past the end read 0xFF
    std::vector<uint8_t> m_ldrom;
    // Identity and configuration bytes, keyed by flash address. APROM erase and writes
    // never touch them; they show through every read of their address.
    std::map<uint32_t, uint8_t> m_configArea;
    bool m_bApromWritten = false;
    uint32_t m_nImageEnd = 0;  // end of the image written since the last erase
};
