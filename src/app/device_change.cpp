// Device arrival and removal, and the version display that follows a completed update.
#include "app/dlg_texts.h"
#include "app/update_dlg.h"
#include "hid/hid_backend.h"
#include "isp/chip_family.h"

void CUpdateDlg::OnDeviceChange(const HotplugEvent& ev) {
    if (ev.arrival) {
        OnDeviceArrival(ev.path);
    } else {
        OnDeviceRemoval(ev.path);
    }
}

bool CUpdateDlg::ExplainAccessDenied() {
    bool denied = false;
    for (const HidInterfaceInfo& info : HidBackend().Enumerate(std::nullopt))
        denied = denied || info.accessDenied;
    m_bAccessDenied = denied;
    if (denied) {
        SetStatus(TEXT_ACCESS_DENIED_STATUS);
        m_view.MessageBox(TEXT_ACCESS_DENIED, MessageBoxKind::Warning);
    }
    return denied;
}

void CUpdateDlg::PrepareTargetAndWatch(const std::string& path) {
    const int arrivals = m_nRestartArrivals;
    const int switches = m_device.LoaderSwitchesSent();
    m_device.PrepareTarget(path);
    if (m_device.LoaderSwitchesSent() != switches)
        WatchRestart(arrivals);
}

// A device that does not come back after a boot switch would leave the road waiting without
// a word; unplugging and plugging it in again restarts it, and its arrival then goes on.
void CUpdateDlg::WatchRestart(int arrivalsBefore) {
    RunOnWindowThread([this, arrivalsBefore] {
        if (m_nRestartArrivals == arrivalsBefore)
            ArmTimer(TIMER_RESTART_WATCH, RESTART_WATCH_PERIOD_MS);
    });
}

void CUpdateDlg::RestartWrittenDevice() {
    SetStatus(TEXT_IN_PROGRESS);
    if (AdmitJob(DeviceJob::ApromBoot) != Admission::Run)
        return;
    PostDeviceJob(DeviceJob::ApromBoot, [this] {
        const int arrivals = m_nRestartArrivals;
        m_device.IspCommand(ChipFamily(m_nChipFamily).loader, MakeSwitchBootPacket());
        WatchRestart(arrivals);
    });
}

void CUpdateDlg::DeviceRestarted() {
    ++m_nRestartArrivals;
    m_view.KillTimer(TIMER_RESTART_WATCH);
}

void CUpdateDlg::OnDeviceArrival(const std::string& path) {
    const ArrivalResult arrival = ClassifyArrival(path, m_wFileVid, m_wFilePid, m_marks);
    switch (arrival.kind) {
        case ArrivalKind::LoaderA:
        case ArrivalKind::LoaderB:
        case ArrivalKind::LoaderC:
        case ArrivalKind::LoaderD:
            DeviceRestarted();
            if (arrival.kind == ArrivalKind::LoaderB)
                m_nChipFamily = 7;
            if (arrival.kind == ArrivalKind::LoaderC)
                m_nChipFamily = 5;
            if (arrival.kind == ArrivalKind::LoaderD)
                m_nChipFamily = 6;
            if (!m_bUpdateRequested)
                return;
            m_loaderReady = true;
            m_bRoadWaitsForUser = false;
            // The image is written whole; the device came back in its loader because its
            // restart was lost (unplugged at that moment). A new session would find no image:
            // it only needs the switch to its new application.
            if (m_bUpdateSucceeded && m_bApromWritten) {
                RestartWrittenDevice();
                return;
            }
            SetStatus(TEXT_READY);
            ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS);
            return;
        case ArrivalKind::TargetComplete:
            DeviceRestarted();
            break;
        case ArrivalKind::TargetPartial:
        case ArrivalKind::None:
            return;
    }

    if (!m_bUpdateSucceeded)
        return;
    if (!m_bApromWritten) {
        SetStatus(TEXT_OPERATION_COMPLETE);
    } else {
        SetStatus(TEXT_UPDATE_COMPLETED);
        // The version display asks the device under these ids.
        m_wTargetVid = m_wFileVid.load();
        m_wTargetPid = m_wFilePid.load();
        m_bUpdateRequested = 0;
        if (arrival.postStop)
            m_view.PostCommand(ID_WATCH_STOP);
    }
    ArmTimer(TIMER_SHOWVERSION, SHOWVERSION_PERIOD_MS);
    m_bUpdateSucceeded = 0;
}

void CUpdateDlg::OnDeviceRemoval(const std::string& path) {
    if (IsLoaderRemoval(path)) {
        m_loaderReady = false;
    }
}

void CUpdateDlg::ShowDeviceVersion() {
    const uint16_t vid = m_wTargetVid;
    const uint16_t pid = m_wTargetPid;
    m_device.m_usDevVID = vid;
    m_device.m_usDevPID = pid;
    uint8_t version[3] = {0, 0, 0};
    if (m_device.IspGetVersion(MakeVersionPacket(), version) != 1) {
        version[0] = version[1] = version[2] = 0;
    }
    m_dwFwVersion = (uint32_t{version[0]} << 16) | (uint32_t{version[1]} << 8) | version[2];
    const std::string text = FormatVersionText(vid, pid, version);

    if (!m_bApromWritten) {
        SetStatus(text);
        return;
    }
    m_bApromWritten = 0;
    const int count = ++m_nUpdateCount;
    SetStatus(text);
    SetInfo(Fmt("Update Count = %d", count));
    RunOnWindowThread([this] {
        m_view.ShowUpdateButton(true);
        ArmTimer(TIMER_AUTOCLOSE, AUTOCLOSE_PERIOD_MS);
    });
    DeliverOutcome({RunKind::UpdateRoad, Outcome::Completed, "", ""});
}
