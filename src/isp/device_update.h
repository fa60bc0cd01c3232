// CDeviceUpdate: the device object. ISP exchanges with the loader and the application,
// APROM programming per chip family, loader installation and boot control.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "config/config.h"
#include "firmware/image_buffers.h"
#include "hid/hid_cmd.h"
#include "isp/chip_family.h"
#include "isp/isp_packet.h"

// Receives programming progress (0..100). Called synchronously from the programming thread.
class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void SetProgressRange(int lo, int hi) = 0;
    virtual void SetProgressPos(int pos) = 0;
};

// Shows one modal message (OK button) from the calling thread; returns when dismissed.
using IspMessageFn = std::function<void(const std::string& text)>;

// Loader image variants, chosen by the top four bits of the application PID.
struct LdromVariant {
    int resourceId;
    uint32_t writeAddress;  // LDROM address of image byte 0
    uint32_t eraseBytes;    // erase packet address field (area byte count)
    uint32_t eraseBase;
    int erasePauseMs;
    uint32_t areaBytes;  // read-back length of CheckLdrom
};
LdromVariant SelectLdromVariant(uint16_t devPid);

// Process-wide identification buffers (shared with the controller's identification).
extern uint32_t g_dwIdentity;         // receives a 4-byte identity read
extern const uint8_t* g_pLdromImage;  // the loader image last selected by InstallLdrom
extern uint32_t g_nLdromSize;

class CDeviceUpdate {
public:
    CDeviceUpdate(uint16_t ispVid0, uint16_t ispVid1, uint16_t ispVid2, uint16_t ispPid0,
                  uint16_t ispPid1);
    CDeviceUpdate(const CDeviceUpdate&) = delete;
    CDeviceUpdate& operator=(const CDeviceUpdate&) = delete;
    virtual ~CDeviceUpdate() = default;  // m_cmd closes its handles

    UsbIds TargetIds(IspTarget target) const;

    // --- Exchanges: open, one report out, one report in, close. ---
    // Every exchange interprets its reply from a zeroed 256-byte area: bytes a short reply
    // did not bring read as 0, never as bytes of an earlier reply or of the request. A
    // report holding only its id is such a reply with no bytes; a read that brought nothing
    // at all is a failed read.
    // 1 when the reply echoes the command; then packet.length() bytes from reply offset 2 go
    // to dest (for target B always g_dwIdentity). 0 otherwise; dest untouched.
    int IspRead(IspTarget target, const ISP_PACKET& packet, uint8_t* dest);
    // Loader targets. Writes: 1 when status non-zero and the echoed data match, else the
    // message "Write Verifyed Failed!" and 0. Other commands: the reply's status byte. A
    // failed read shows "ERROR: Read fail(%d)!" and gives 0; absent or failed write: 0.
    int IspCommand(IspTarget target, const ISP_PACKET& packet);
    // Application target: 1 when any reply of at least one byte after the report id arrived.
    int IspSend(const ISP_PACKET& packet);
    // Application target via m_cmd: 1 when the reply echoes 0xF0; version = reply bytes 1..3.
    int IspGetVersion(const ISP_PACKET& packet, uint8_t version[3]);
    // Reads `length` bytes through a loader in 56-byte chunks (mode 3). Result of the last
    // IspRead; a failed chunk ends the read. dest gets the staging area's bytes. Staging is
    // 4096 bytes for A (and B), 512 shared by C and D; a longer request sends nothing, gives 0.
    int ReadLoaderBlock(IspTarget target, uint32_t start, uint32_t length, uint8_t* dest);

    // --- Update file ---
    int DecFirmware(int bCheck);

    // --- Programming (runs on the update worker) ---
    // Erases and writes g_DecAPROMBuff through the family's loader in verified 56-byte
    // packets, with progress to m_pProgress. 1 when every byte was confirmed. An empty image
    // is refused before anything is sent: "Error Update(0/0)!" and 0.
    int ProgramAprom(int nChipFamily);

    // --- Loader installation and boot control ---
    void PrepareTarget(const std::string& path);
    // Non-zero when LDROM holds the image selected by m_usDevPID at the end. 0 without
    // erasing or writing when the image cannot be found; 0 when one chunk fails six times in
    // a row. A device that enumerates but answers nothing (each exchange ends on its 2 s
    // read bound) is given up after about 19 s: the first read-back chunk (2 s), the erase
    // (2 s and its pause of at most 160 ms), then chunk 0 six times (12 s) with five 0.5 s
    // pauses between them. A device that went away fails each exchange at once.
    int InstallLdrom();
    // 1 when every chunk holding image bytes was read back and they match; 0 otherwise.
    // Stops at the first such chunk that does not arrive. Chunks wholly past the image are
    // still requested, but their bytes are not examined and their loss does not count.
    int CheckLdrom();
    int SwitchToLdrom();
    // How many times SwitchToLdrom has sent the boot switch (the controller watches for the
    // loader after each).
    int LoaderSwitchesSent() const { return m_nLoaderSwitches.load(); }
    // The last exchange found the device gone: absent, or an error other than a missing
    // answer (it was unplugged or restarted meanwhile, and may come back).
    bool LastExchangeLostTheDevice() const { return m_lastExchangeLostTheDevice; }

    uint16_t m_usIspVID0, m_usIspVID1, m_usIspVID2;
    uint16_t m_usIspPID0, m_usIspPID1;
    uint16_t m_usDevVID = 0, m_usDevPID = 0;
    uint16_t m_usFileVID = 0, m_usFilePID = 0;
    CHidCmd m_cmd;
    uint32_t m_nLastPercent = 0;
    IProgressSink* m_pProgress = nullptr;

    // Where messages go (the window connects its message box). Unset: messages dropped.
    IspMessageFn m_pfnMessage;
    // Where loader images come from (resource lookup); replaceable for tests.
    std::function<std::span<const uint8_t>(int resourceId)> m_pfnFindLdrom;

private:
    std::atomic<int> m_nLoaderSwitches{0};
    bool m_lastExchangeLostTheDevice = false;

    void ShowMessage(const std::string& text);
};
