// The virtual USB bus: simulated keyboards and mice of all four chip families, with their
// application and loader firmware, answering the ISP protocol. It is an IHidBackend (the
// transport talks to it as to hidraw) and an IHotplugSource (removal and arrival events).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hid/clock.h"
#include "hid/hid_backend.h"
#include "hid/hotplug.h"
#include "hid/sim/sim_device_model.h"

class CSimDevice;

// How the simulated devices behave, beyond the protocol itself:
// - A write to an ISP interface is one exchange; its reply is queued for the read handles
//   of that interface open at that moment (open the read handle first) and stays readable
//   even when the exchange removed the device (boot switch). Nothing queued: the read waits
//   out its bound on the clock and times out; device gone: Error, ENODEV. Handles of other
//   interfaces accept writes and never answer.
// - Reply faults (BadEcho, BadDataEcho, Status0, ShortReply) and NoReply spoil the way back
//   only: the command itself is carried out. WriteNeverCompletes and Unplug carry out nothing.
//   PowerCut tears the command (see the model's tearing rule), removes the device and, after
//   replugMs, powers it on again: it arrives in the firmware it boots, or not at all when
//   that firmware does not run. Kill raises SIGKILL once the command is carried out.
// - Writes or erases outside the addressed area (an LDROM window of the other size, an APROM
//   base not the family's) change nothing and answer status 0.
// - Removal events are delivered at once by the thread that caused them; arrivals after a
//   boot switch by Pump(), by the realtime pump, or by the next Enumerate/Open, which fire
//   whatever is due first. Events keep their order; the sink must not block on another
//   thread that uses the bus.
// - With an event delay, every event reaches the sink that long after the bus changed (as
//   the device manager announces nodes after the kernel made or removed them): Enumerate
//   and Open already see the change, the sink hears of it later, from Pump() or the
//   realtime pump.
class CVirtualBus final : public IHidBackend, public IHotplugSource {
public:
    // Exchanges spend time on `clock` (latency, bounds): a CVirtualClock in tests.
    explicit CVirtualBus(IClock& clock);
    ~CVirtualBus() override;

    // Attaches a device now (arrival events for each interface). The bus owns it.
    // A boot switch sent to an application whose LDROM holds none of the carried loaders is
    // answered (status 1) and otherwise ignored: the application keeps running.
    CSimDevice& AddDevice(const SimDeviceConfig& config);
    // Detaches a device now (removal events); its state is kept for Replug.
    void Unplug(CSimDevice& device);
    void Replug(CSimDevice& device);

    // Scheduled events (re-enumeration after a boot switch) whose time has come are carried
    // out: interfaces added and arrival events delivered. Returns how many fired.
    int Pump();
    // Clock time of the next scheduled event or delayed notification, or nullopt.
    std::optional<int64_t> NextEventTime() const;
    // Delay between a change on the bus and its event reaching the sink (default 0: at once).
    void SetEventDelayMs(int ms);
    // For real-time use (console): a thread that sleeps until each scheduled event and
    // pumps it. Stopped by Stop() or the destructor.
    void StartRealtimePump();

    // IHidBackend
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override;
    HidHandle Open(const std::string& path, HidAccess access) override;
    HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) override;
    HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) override;
    void Cancel(HidHandle h) override;
    void Close(HidHandle h) override;

    // IHotplugSource
    bool Start(HotplugSink sink) override;
    void Stop() override;

    // Number of handles currently open (tests check that nothing leaks).
    int OpenHandleCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One simulated device. Accessors are for tests and the console's demonstrations; they lock
// the bus.
class CSimDevice {
public:
    virtual ~CSimDevice() = default;

    virtual bool InLoader() const = 0;
    virtual bool Attached() const = 0;
    virtual UsbIds LoaderIds() const = 0;
    virtual UsbIds AppIds() const = 0;

    // Flash as the loader addresses it (APROM from the family's base, identity and
    // configuration areas). Bytes never written read as 0xFF.
    virtual std::vector<uint8_t> ReadFlash(uint32_t address, uint32_t length) const = 0;
    virtual void WriteFlash(uint32_t address, std::span<const uint8_t> bytes) = 0;
    // APROM contents from the family's base, `length` bytes.
    virtual std::vector<uint8_t> Aprom(uint32_t length) const = 0;
    // LDROM contents (4 or 8 KB).
    virtual std::vector<uint8_t> Ldrom() const = 0;
    // Stores the identity word (low half PID, high half VID) at `address`.
    virtual void SetIdentityWord(uint32_t address, UsbIds ids) = 0;

    // Version the application reports now.
    virtual std::array<uint8_t, 3> Version() const = 0;

    virtual void SetFault(SimFault fault) = 0;  // replaces the pending fault
    virtual void SetLatencyMs(int ms) = 0;
    virtual int ExchangeCount() const = 0;     // reports written to it so far
    virtual SimDeviceState State() const = 0;  // what would outlive the run now
};
