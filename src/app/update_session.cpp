// The update session: one attempt to write the accepted file into the target's APROM, on the
// device worker.
#include <cstring>
#include <memory>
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
    // A file being opened (or a version read) goes first: the session waits behind it.
    if (AdmitJob(DeviceJob::Session) != Admission::Run)
        return;
    struct Ended {
        SessionResult result = SessionResult::Refused;
        int family = 3;
        bool deviceLost = false;
    };
    auto ended = std::make_shared<Ended>();
    PostDeviceJob(
        DeviceJob::Session,
        [this, ended] {
            ended->family = m_nChipFamily;
            ended->result = RunUpdateSession();
            ended->deviceLost = m_device.LastExchangeLostTheDevice();
        },
        [this, ended] { SessionEnded(ended->result, ended->family, ended->deviceLost); });
}

void CUpdateDlg::SessionEnded(SessionResult result, int family, bool deviceLost) {
    if (result == SessionResult::Written)
        return;  // the restarted device's arrival goes on
    // These families try the write again five seconds later.
    if (result == SessionResult::WriteFailed && (family == 5 || family == 6 || family == 7)) {
        ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS);
        return;
    }
    // A device that left may come back, unplugged and plugged in again: its loader's arrival
    // starts the next session.
    if (deviceLost)
        return;
    DeliverOutcome({RunKind::UpdateRoad, Outcome::Failed, "the update did not succeed",
                    "unplug the device, plug it in again and start the update again"});
}

CUpdateDlg::SessionResult CUpdateDlg::RunUpdateSession() {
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
            m_loaderReady = true;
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
                return SessionResult::Refused;
            if (!SameIds(word, fileVid, filePid))
                return SessionResult::Refused;
            break;
        }
        default: {
            std::vector<uint8_t> block(IDENTITY_A_BLOCK_LEN, 0);
            if (m_device.ReadLoaderBlock(IspTarget::A, IDENTITY_A_BLOCK, IDENTITY_A_BLOCK_LEN,
                                         block.data()) == 0) {
                return SessionResult::Refused;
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
            return SessionResult::Refused;
        }
    }

    if (WriteApromForFamily(family) != 1)
        return SessionResult::WriteFailed;
    m_wTargetVid = fileVid;
    m_wTargetPid = filePid;
    // Set before the restart, so that the arrival of the restarted target sees it.
    m_bUpdateSucceeded = 1;
    const int arrivals = m_nRestartArrivals;
    m_device.IspCommand(ChipFamily(family).loader, MakeSwitchBootPacket());
    WatchRestart(arrivals);
    ReleaseFirmwareBuffers();
    return SessionResult::Written;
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
