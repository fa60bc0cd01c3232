// The update session: one attempt to write the accepted file into the target's APROM, on the
// update worker.
#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "firmware/image_buffers.h"
#include "isp/identity_probe.h"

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
    const ChipFamilyInfo& info = ChipFamily(family);

    // Families that do not check the identity word take the loader as ready and program
    // whatever the read finds; the read itself still goes out as the loader expects.
    if (!info.identityChecked)
        m_bLoaderReady = 1;
    const IdentityReading identity =
        ProbeIdentity(m_device, info, {fileVid, filePid}, [this, &info] {
            if (info.sessionShowsStart)
                SetStatus(TEXT_UPDATE_START);
        });
    if (info.identityChecked && identity.match != IdentityMatch::FileTarget)
        return 0;

    if (WriteApromForFamily(family) == 1) {
        m_wTargetVid = fileVid;
        m_wTargetPid = filePid;
        // Set before the restart, so that the arrival of the restarted target sees it.
        m_bUpdateSucceeded = 1;
        const int arrivals = m_nRestartArrivals;
        m_device.IspCommand(info.loader, MakeSwitchBootPacket());
        WatchRestart(arrivals);
        ReleaseFirmwareBuffers();
        return 1;
    }

    if (info.retriesFailedSession) {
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
