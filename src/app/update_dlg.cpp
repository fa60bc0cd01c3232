#include "app/update_dlg.h"

#include <system_error>

#include "app/dlg_texts.h"
#include "firmware/image_buffers.h"
#include "hid/clock.h"
#include "platform/platform.h"

std::string UpdateFilePathFromCommandLine(const std::string& commandLine) {
    std::string out;
    for (char c : commandLine) {
        if (c != '"')
            out += c;
    }
    return out;
}

CUpdateDlg::CUpdateDlg(IUpdateView& view)
    : m_view(view),
      m_device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1),
      m_progressSink(view),
      m_strServerUrl(UPDATE_SERVER_BASE_URL),
      m_pDownloader(&DefaultDownloader()) {
    SetProgramDir(UserDataDirectory());
}

CUpdateDlg::~CUpdateDlg() {
    WaitForWorkers();
}

void CUpdateDlg::SetProgramDir(const std::string& dir) {
    m_strProgramDir = dir;
    // Without a data folder nothing is kept or downloaded (never a file at the root).
    m_strUpgradeListFile = dir.empty() ? "" : dir + "/UpgradeFilename.txt";
    m_strInfoFile = dir.empty() ? "" : dir + "/" + std::string(INFO_FILE_NAME);
}

// ---- Start-up ----

void CUpdateDlg::OnInitDialog(const std::string& commandLine) {
    m_device.m_pProgress = &m_progressSink;
    m_device.m_pfnMessage = [this](const std::string& text) {
        m_view.MessageBox(text, MessageBoxKind::Warning);
    };
    m_view.ShowCounter(false);

    if (!commandLine.empty()) {
        const std::string path = UpdateFilePathFromCommandLine(commandLine);
        {
            std::lock_guard lock(m_textMutex);
            m_strFileVersion = FileVersionFromPath(path);
        }
        m_view.Invalidate(std::nullopt);

        if (RefuseFileWithoutImage(path) || ExplainAccessDenied()) {
            m_bUpdateRequested = 0;
        } else if (Identify(path) == 1) {
            m_bUpdateRequested = 1;
            m_view.ShowUpdateButton(false);
            PrepareTargetAndWatch(path);
        } else {
            m_bUpdateRequested = 0;
            const unsigned index = FindModelIndex(m_wFileVid, m_wFilePid);
            SetStatus(index < DEVICE_TABLE_SIZE
                          ? Fmt("%s %s", ModelName(index), TEXT_DEVICE_NOT_FOUND)
                          : Fmt("Unknown Device %s", TEXT_DEVICE_NOT_FOUND));
        }
    }

    // The engineering edits receive the default ids; their change notifications parse them.
    OnEditChange(IDC_EDIT_VID, Fmt("0x%04X", DEFAULT_ENGINEERING_VID));
    OnEditChange(IDC_EDIT_PID, Fmt("0x%04X", DEFAULT_ENGINEERING_PID));

    if (m_bUpdateRequested)
        ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS);
}

// ---- Commands ----

void CUpdateDlg::OnCommand(int id) {
    switch (id) {
        case ID_OK:
            m_view.EndDialog(DialogResult::Ok);
            break;
        case ID_CANCEL:
            CloseConfirmation();
            break;
        case ID_WATCH_START:
            WatchStart();
            break;
        case ID_WATCH_STOP:
            WatchStop(true);
            break;
        case ID_STOP:
            WatchStop(false);
            break;
        case ID_OPEN:
        case ID_OPEN_CMD:
            StartFileOpen();
            break;
        case ID_DOWNLOAD:
        case ID_FWDOWNLOAD:
            StartFirmwareDownload();
            break;
        case ID_APROM_BOOT:
            ApromBoot();
            break;
        case ID_LDROM_BOOT:
            // A worker may be using the device object's current ids.
            if (!AnyWorkerRunning())
                m_device.SwitchToLdrom();
            break;
        case ID_APROM_CHECK:
            DumpAprom();
            break;
        case ID_VER_CHECK:
            VerCheck();
            break;
        case ID_START:
        case ID_FWSTART:
            StartUpdate();
            break;
        case ID_FWINFODOWNLAD:
            StartInfoDownload();
            break;
        case ID_WINDOW_TASK: {
            std::function<void()> task;
            {
                std::lock_guard lock(m_taskMutex);
                if (m_windowTasks.empty())
                    break;
                task = std::move(m_windowTasks.front());
                m_windowTasks.pop_front();
            }
            task();
            break;
        }
        default:  // ID_FWSTOP, ID_DOWNLOADSWINFO, ID_SWDOWNLOAD, ID_DOWNLOADSW and others
            break;
    }
}

void CUpdateDlg::CloseConfirmation() {
    if (!m_bUpdateRequested) {
        m_view.EndDialog(DialogResult::Cancel);
        return;
    }
    if (m_view.MessageBox(TEXT_EXIT_QUESTION, MessageBoxKind::Question) == MessageBoxResult::Yes) {
        m_view.EndDialog(DialogResult::Cancel);
    }
}

void CUpdateDlg::ApromBoot() {
    // A worker may be using the image buffers or the device object.
    if (AnyWorkerRunning())
        return;
    m_device.IspCommand(IspTarget::A, MakeSwitchBootPacket());
    ReleaseFirmwareBuffers();
}

void CUpdateDlg::VerCheck() {
    // A worker may be exchanging through the device object's report object and ids.
    if (AnyWorkerRunning())
        return;
    m_device.m_usDevVID = m_wTargetVid;
    m_device.m_usDevPID = m_wTargetPid;
    uint8_t version[3] = {0, 0, 0};
    if (m_device.IspGetVersion(MakeVersionPacket(), version) != 1) {
        version[0] = version[1] = version[2] = 0;
    }
    m_view.MessageBox(Fmt("0x%x", version[0] * 65536 + version[1] * 256 + version[2]),
                      MessageBoxKind::Warning);
}

void CUpdateDlg::OnEditChange(int controlId, const std::string& text) {
    const uint16_t value = ParseHexId(text);
    const std::string label = Fmt("0x%04X", value);
    if (controlId == IDC_EDIT_VID) {
        m_strEditVid = text;
        m_wTargetVid = value;
        std::lock_guard lock(m_textMutex);
        m_strVidLabel = label;
    } else if (controlId == IDC_EDIT_PID) {
        m_strEditPid = text;
        m_wTargetPid = value;
        std::lock_guard lock(m_textMutex);
        m_strPidLabel = label;
    }
}

// ---- Timers and the stopwatch ----

void CUpdateDlg::OnTimer(int id) {
    switch (id) {
        case TIMER_AUTOSTART:
            m_view.KillTimer(TIMER_AUTOSTART);
            m_view.PostCommand(ID_START);
            break;
        case TIMER_SHOWVERSION:
            m_view.KillTimer(TIMER_SHOWVERSION);
            // The version is asked through the device object another worker may be using
            // (an info download reads the version too): ask again later.
            if (OtherWorkerRunning(WorkerKind::VersionDisplay))
                ArmTimer(TIMER_SHOWVERSION, SHOWVERSION_PERIOD_MS);
            else if (!WorkerRunning(WorkerKind::VersionDisplay))
                StartWorker(WorkerKind::VersionDisplay, [this] { ShowDeviceVersion(); });
            break;
        case TIMER_AUTOCLOSE:
            m_view.KillTimer(TIMER_AUTOCLOSE);
            m_view.PostCommand(ID_OK);
            break;
        case TIMER_STOPWATCH:
            WatchTick();
            break;
        case TIMER_RESTART_WATCH:
            m_view.KillTimer(TIMER_RESTART_WATCH);
            SetStatus(TEXT_NOT_RESTARTED);
            break;
        default:
            break;
    }
}

void CUpdateDlg::ArmTimer(int id, int periodMs) {
    if (!m_view.SetTimer(id, periodMs)) {
        m_view.MessageBox(TEXT_TIMER_FAILED, MessageBoxKind::Warning);
    }
}

void CUpdateDlg::WatchStart() {
    m_view.ShowCounter(true);
    m_tLastTick = CTickTime::FromClockMs(Clock().NowMs());
    m_view.SetTimer(TIMER_STOPWATCH, STOPWATCH_PERIOD_MS);
}

void CUpdateDlg::WatchStop(bool resetProgressAndHide) {
    m_view.KillTimer(TIMER_STOPWATCH);
    m_tsElapsed = CTickSpan{TickStatus::Valid, 0};
    m_view.SetCounterText(FormatSpan(m_tsElapsed, STOPWATCH_FORMAT));
    if (resetProgressAndHide) {
        m_view.SetProgressPos(0);
        m_view.ShowCounter(false);
    }
}

void CUpdateDlg::WatchTick() {
    // Each tick adds only the time since the previous one, so a pause is not counted.
    const CTickTime now = CTickTime::FromClockMs(Clock().NowMs());
    m_tsElapsed = m_tsElapsed + (now - m_tLastTick);
    m_tLastTick = now;
    m_view.SetCounterText(FormatSpan(m_tsElapsed, STOPWATCH_FORMAT));
}

// ---- Display texts ----

void CUpdateDlg::SetStatus(const std::string& text) {
    {
        std::lock_guard lock(m_textMutex);
        m_strStatus = text;
    }
    m_view.Invalidate(STATUS_RECT);
}

void CUpdateDlg::SetInfo(const std::string& text) {
    {
        std::lock_guard lock(m_textMutex);
        m_strInfo = text;
    }
    m_view.Invalidate(INFO_RECT);
}

std::string CUpdateDlg::Status() const {
    std::lock_guard lock(m_textMutex);
    return m_strStatus;
}

std::string CUpdateDlg::Info() const {
    std::lock_guard lock(m_textMutex);
    return m_strInfo;
}

std::string CUpdateDlg::FileVersion() const {
    std::lock_guard lock(m_textMutex);
    return m_strFileVersion;
}

std::string CUpdateDlg::VidLabel() const {
    std::lock_guard lock(m_textMutex);
    return m_strVidLabel;
}

std::string CUpdateDlg::PidLabel() const {
    std::lock_guard lock(m_textMutex);
    return m_strPidLabel;
}

std::string CUpdateDlg::UpdateFilePath() const {
    std::lock_guard lock(m_textMutex);
    return m_szUpdateFilePath;
}

std::vector<std::string> CUpdateDlg::UpgradeList() const {
    std::lock_guard lock(m_textMutex);
    return m_listUpgradeFiles;
}

// ---- Identification ----

IdentifyState CUpdateDlg::LoadIdentifyState() const {
    IdentifyState st;
    st.wFileVid = m_wFileVid;
    st.wFilePid = m_wFilePid;
    st.bLoaderReady = m_bLoaderReady;
    st.nChipFamily = m_nChipFamily;
    return st;
}

// Only what identification changed is written back: on the file-open worker, a device
// notification handled meanwhile (a removal clearing the loader flag, an arrival recording a
// family) must stand.
void CUpdateDlg::StoreIdentifyState(const IdentifyState& before, const IdentifyState& after) {
    m_wFileVid = after.wFileVid;
    m_wFilePid = after.wFilePid;
    if (after.bLoaderReady != before.bLoaderReady)
        m_bLoaderReady = after.bLoaderReady;
    if (after.nChipFamily != before.nChipFamily)
        m_nChipFamily = after.nChipFamily;
}

int CUpdateDlg::Identify(const std::string& path) {
    const IdentifyState before = LoadIdentifyState();
    IdentifyState after = before;
    const int result = IdentifyTarget(m_device, path, after);
    StoreIdentifyState(before, after);
    return result;
}

// ---- Workers ----

bool CUpdateDlg::WorkerRunning(WorkerKind kind) const {
    return m_workers[static_cast<int>(kind)].running.load();
}

bool CUpdateDlg::OtherWorkerRunning(WorkerKind kind) const {
    for (int k = 0; k < static_cast<int>(WorkerKind::Count); ++k) {
        if (k != static_cast<int>(kind) && m_workers[k].running.load())
            return true;
    }
    return false;
}

bool CUpdateDlg::AnyWorkerRunning() const {
    for (const auto& worker : m_workers) {
        if (worker.alive.load())
            return true;
    }
    return false;
}

bool CUpdateDlg::StartWorker(WorkerKind kind, std::function<void()> body) {
    Worker& worker = m_workers[static_cast<int>(kind)];
    if (worker.running.load())
        return false;
    // The previous worker of this kind has cleared its guard; only the hand-over of a waiting
    // START and its return are left.
    if (worker.thread.joinable())
        worker.thread.join();
    worker.running = true;
    worker.alive = true;
    try {
        worker.thread = std::thread([this, &worker, body = std::move(body)] {
            body();
            worker.running = false;
            // A START that arrived while this worker ran is run now, on the window thread.
            // Only the task queue is touched after the guard is cleared; the controller joins
            // this thread before it is destroyed.
            if (m_bStartPending)
                RunOnWindowThread([this] { RunPendingStart(); });
            worker.alive = false;  // last act: the hand-over is queued
        });
    } catch (const std::system_error&) {
        // A worker that cannot be created leaves its guard clear; the command can be repeated.
        worker.running = false;
        worker.alive = false;
        return false;
    }
    return true;
}

void CUpdateDlg::WaitForWorkers() {
    for (auto& worker : m_workers) {
        if (worker.thread.joinable())
            worker.thread.join();
    }
}

void CUpdateDlg::RunOnWindowThread(std::function<void()> task) {
    {
        std::lock_guard lock(m_taskMutex);
        m_windowTasks.push_back(std::move(task));
    }
    m_view.PostCommand(ID_WINDOW_TASK);
}
