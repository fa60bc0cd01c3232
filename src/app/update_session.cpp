// The update session: one attempt to write the accepted file into the target's APROM, on the
// device worker.
#include <memory>
#include <utility>

#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "firmware/image_buffers.h"
#include "isp/identity_probe.h"

void CUpdateDlg::StartUpdate() {
    m_bRoadWaitsForUser = false;
    // A file being opened (or a version read) goes first: the session waits behind it.
    if (AdmitJob(DeviceJob::Session) != Admission::Run) {
        m_bStartRefused = true;
        return;
    }
    m_bStartRefused = false;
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
    if (result == SessionResult::WriteFailed && ChipFamily(family).retriesFailedSession) {
        ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS);
        return;
    }
    // A device that left may come back, unplugged and plugged in again: its loader's arrival
    // starts the next session.
    // A refusal by a device that was not there (the loader had not yet arrived) waits for
    // the loader's arrival, which starts the next session.
    if (deviceLost && result == SessionResult::Refused)
        return;
    if (deviceLost) {
        // It came back while the session still ran (its message open): the START its arrival
        // armed goes on, or, when it came and was refused meanwhile, goes now.
        if (m_bUpdateRequested && m_loaderReady) {
            if (std::exchange(m_bStartRefused, false))
                m_view.PostCommand(ID_START);
            return;
        }
        ShowRoadStopped(TEXT_DEVICE_LOST);
        return;
    }
    ShowRoadStopped(TEXT_UPDATE_FAILED);
    DeliverOutcome({RunKind::UpdateRoad, Outcome::Failed, "the update did not succeed",
                    "unplug the device, plug it in again and start the update again"});
}

CUpdateDlg::SessionResult CUpdateDlg::RunUpdateSession() {
    SetStatus(TEXT_IN_PROGRESS);

    const int family = m_nChipFamily;
    const uint16_t fileVid = m_wFileVid;
    const uint16_t filePid = m_wFilePid;
    const ChipFamilyInfo& info = ChipFamily(family);

    // Families that do not check the identity word take the loader as ready and program
    // whatever the read finds; the read itself still goes out as the loader expects.
    if (!info.identityChecked)
        m_loaderReady = true;
    const IdentityReading identity =
        ProbeIdentity(m_device, info, {fileVid, filePid}, [this, &info] {
            if (info.sessionShowsStart)
                SetStatus(TEXT_UPDATE_START);
        });
    if (info.identityChecked && identity.match != IdentityMatch::FileTarget)
        return SessionResult::Refused;

    if (WriteApromForFamily(family) != 1)
        return SessionResult::WriteFailed;
    m_wTargetVid = fileVid;
    m_wTargetPid = filePid;
    // Set before the restart, so that the arrival of the restarted target sees it.
    m_bUpdateSucceeded = 1;
    const int arrivals = m_nRestartArrivals;
    m_device.IspCommand(info.loader, MakeSwitchBootPacket());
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
