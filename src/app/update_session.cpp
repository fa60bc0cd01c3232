// The update session: one attempt to write the accepted file into the target's APROM, on the
// update worker.
#include <cstring>
#include <vector>

#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "firmware/image_buffers.h"

namespace {

constexpr uint32_t IDENTITY_COPY_LEN = 2048;

bool SameIds(uint32_t word, uint16_t vid, uint16_t pid) {
    return IdentityVid(word) == vid && IdentityPid(word) == pid;
}

// A 4-byte identity read through a loader; the word arrives in g_dwIdentity.
bool ReadIdentityWord(CDeviceUpdate& device, IspTarget target, uint32_t address, uint32_t& word) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    const ISP_PACKET packet = MakeReadPacket(ISP_MODE_LOADER_READ, 4, address);
    if (device.IspRead(target, packet, bytes) != 1)
        return false;
    if (target == IspTarget::B) {
        word = g_dwIdentity;  // identity B always reads into the process-wide word
    } else {
        g_dwIdentity = ReadLe32(bytes);
        word = g_dwIdentity;
    }
    return true;
}

}  // namespace

void CUpdateDlg::StartUpdate() {
    // A file being opened (or a version read) must not share the buffers and the device
    // object with a session, so START waits for it: the flag is raised before the workers are
    // looked at, and a worker looks at the flag after clearing its guard, so one of the two
    // always sees the other (see StartWorker).
    m_bStartPending = true;
    if (OtherWorkerRunning(WorkerKind::Update))
        return;
    m_bStartPending = false;
    StartWorker(WorkerKind::Update, [this] { RunUpdateSession(); });
}

void CUpdateDlg::RunPendingStart() {
    if (m_bStartPending.exchange(false))
        StartUpdate();
}

int CUpdateDlg::RunUpdateSession() {
    SetStatus(TEXT_IN_PROGRESS);

    const int family = m_nChipFamily;
    const uint16_t fileVid = m_wFileVid;
    const uint16_t filePid = m_wFilePid;
    std::vector<uint8_t> identityCopy(IDENTITY_COPY_LEN, 0);

    switch (family) {
        case 5:
        case 6: {
            // These families keep their identity in a configuration block; the block is read
            // as the loader expects, and the image is programmed without an identity check.
            m_bLoaderReady = 1;
            std::vector<uint8_t> config(IDENTITY_CD_BLOCK_LEN, 0);
            m_device.ReadLoaderBlock(family == 5 ? IspTarget::C : IspTarget::D,
                                     family == 5 ? IDENTITY_C_BLOCK : IDENTITY_D_BLOCK,
                                     IDENTITY_CD_BLOCK_LEN, config.data());
            std::memcpy(identityCopy.data(), config.data(), IDENTITY_CD_BLOCK_LEN);
            break;
        }
        case 7: {
            uint32_t word = 0;
            if (!ReadIdentityWord(m_device, IspTarget::B, IDENTITY_B_WORD, word))
                return 0;
            if (!SameIds(word, fileVid, filePid))
                return 0;
            break;
        }
        default: {
            std::vector<uint8_t> block(IDENTITY_A_BLOCK_LEN, 0);
            if (m_device.ReadLoaderBlock(IspTarget::A, IDENTITY_A_BLOCK, IDENTITY_A_BLOCK_LEN,
                                         block.data()) == 0) {
                return 0;
            }
            SetStatus(TEXT_UPDATE_START);
            if (SameIds(ReadLe32(block.data()), fileVid, filePid))
                break;
            std::memcpy(identityCopy.data(), block.data(), IDENTITY_COPY_LEN);
            if (SameIds(ReadLe32(identityCopy.data() + IDENTITY_A_SECOND), fileVid, filePid)) {
                break;
            }
            uint32_t word = 0;
            if (ReadIdentityWord(m_device, IspTarget::A, IDENTITY_A_WORD, word) &&
                SameIds(word, fileVid, filePid)) {
                break;
            }
            return 0;
        }
    }

    if (WriteApromForFamily(family) == 1) {
        m_wTargetVid = fileVid;
        m_wTargetPid = filePid;
        // Set before the restart, so that the arrival of the restarted target sees it.
        m_bUpdateSucceeded = 1;
        const int arrivals = m_nRestartArrivals;
        m_device.IspCommand(ChipFamily(family).loader, MakeSwitchBootPacket());
        WatchRestart(arrivals);
        ReleaseFirmwareBuffers();
        return 1;
    }

    if (family == 5 || family == 6 || family == 7) {
        RunOnWindowThread([this] { ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS); });
    }
    return 0;
}

int CUpdateDlg::WriteApromForFamily(int nChipFamily) {
    const ChipFamilyInfo& info = ChipFamily(nChipFamily);
    m_progressSink.SetProgressRange(0, 100);

    // With no file loaded, the image descrambled by an earlier session is used again.
    if (g_APROMBuff.size() != 0 && !m_device.DecFirmware(info.decCheck)) {
        m_view.MessageBox(FileErrorText(m_device.m_usFileVID, m_device.m_usFilePID),
                          MessageBoxKind::Warning);
        return 0;
    }
    if (g_DecAPROMBuff.size() > info.imageLimit) {
        m_view.MessageBox(
            Fmt("Error! Aprom Size over!(Size(%d),Max:(%d)",
                static_cast<int>(g_DecAPROMBuff.size()), static_cast<int>(info.imageLimit)),
            MessageBoxKind::Warning);
        return 0;
    }
    const int result = m_device.ProgramAprom(nChipFamily);
    if (result != 0) {
        m_bApromWritten = 1;
        m_progressSink.SetProgressPos(100);
    }
    return result;
}
