/*
 * Implements the controller's window-thread handlers: commands, timers and edit changes are
 * dispatched here, and anything that needs the device goes to the device worker through
 * PostDeviceJob. A job's `work` runs on the worker. Its `then` and the outcomes it delivered are
 * then posted back to the window loop, where the job leaves the in-flight list before its outcomes
 * reach the view. Display texts sit under m_textMutex so that any thread can set or read them,
 * while the state-record flags are atomics. A repeating timer drives the stopwatch from the
 * monotonic clock.
 */
#include "app/update_dlg.h"

#include <algorithm>
#include <memory>
#include <utility>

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

CUpdateDlg::CUpdateDlg(IUpdateView& view, ICommandLoop& loop)
    : m_view(view),
      m_loop(loop),
      m_device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1),
      m_progressSink(view),
      m_strServerUrl(UPDATE_SERVER_BASE_URL),
      m_pDownloader(&DefaultDownloader()) {
    // This runs the same derivation as a later SetProgramDir call, so the list and info paths
    // exist even when the front end sets no folder.
    SetProgramDir(UserDataDirectory());
}

CUpdateDlg::~CUpdateDlg() {
    // The worker is stopped before the download thread is joined. The joinable test is needed
    // because joining a thread that never started throws.
    m_worker.Stop();
    if (m_downloadThread.joinable())
        m_downloadThread.join();
}

void CUpdateDlg::SetProgramDir(const std::string& dir) {
    m_strProgramDir = dir;
    // Without a data folder nothing is kept or downloaded (never a file at the root).
    m_strUpgradeListFile = dir.empty() ? "" : dir + "/UpgradeFilename.txt";
    m_strInfoFile = dir.empty() ? "" : dir + "/" + std::string(INFO_FILE_NAME);
}

// ---- Start-up ----

void CUpdateDlg::OnInitDialog(const std::string& commandLine) {
    // This is recorded before any job is posted, because DeliverOutcome compares against it. Until
    // then it holds the default id, which matches no thread, so outcomes delivered earlier are
    // posted to the loop.
    m_windowThread = std::this_thread::get_id();
    m_device.m_pProgress = &m_progressSink;
    m_device.m_pfnMessage = [this](const std::string& text) {
        m_view.MessageBox(text, MessageBoxKind::Warning);
    };
    m_view.ShowCounter(false);

    // The engineering edits receive the default ids; their change notifications parse them.
    OnEditChange(IDC_EDIT_VID, Fmt("0x%04X", DEFAULT_ENGINEERING_VID));
    OnEditChange(IDC_EDIT_PID, Fmt("0x%04X", DEFAULT_ENGINEERING_PID));

    // With no file named, no identification job runs and timer 101 is never armed; only the
    // default ids are set.
    if (commandLine.empty())
        return;
    const std::string path = UpdateFilePathFromCommandLine(commandLine);
    {
        CMutexLock lock(m_textMutex);
        m_strFileVersion = FileVersionFromPath(path);
    }
    m_view.Invalidate(std::nullopt);
    // The window is on the screen before the device is asked.
    PostDeviceJob(
        DeviceJob::StartUp, [this, path] { IdentifyAtStartUp(path); },
        [this] {
            // This runs on the window thread after the job. IdentifyAtStartUp set the flag to 1
            // only when Identify returned 1, so only then does START follow 5 s later.
            if (m_bUpdateRequested)
                ArmTimer(TIMER_AUTOSTART, AUTOSTART_PERIOD_MS);
        });
}

void CUpdateDlg::IdentifyAtStartUp(const std::string& path) {
    // The flag is reset first so that this road's outcome is the one ShowOutcomeOnce lets through.
    // The checks run in order: a file without an image, then a device this user may not open, then
    // identification. Only the last can request the update.
    m_roadOutcomeDelivered = false;
    std::string refusal;
    if (RefuseFileWithoutImage(path, &refusal)) {
        m_bUpdateRequested = 0;
        DeliverOutcome({RunKind::UpdateRoad, Outcome::Failed, refusal,
                        "choose an update file for this device"});
    } else if (ExplainAccessDenied()) {
        m_bUpdateRequested = 0;
        DeliverOutcome({RunKind::UpdateRoad, Outcome::Failed,
                        "this user may not open the device (see the message)",
                        "install the udev rule, then plug the device in again"});
    } else if (Identify(path) == 1) {
        m_bUpdateRequested = 1;
        RunOnWindowThread([this] { m_view.ShowUpdateButton(false); });
        PrepareTargetAndWatch(path);
    } else {
        m_bUpdateRequested = 0;
        const unsigned index = FindModelIndex(m_wFileVid, m_wFilePid);
        // An index of DEVICE_TABLE_SIZE or more gets the "Unknown Device" text instead of a model
        // name.
        SetStatus(index < DEVICE_TABLE_SIZE ? Fmt("%s %s", ModelName(index), TEXT_DEVICE_NOT_FOUND)
                                            : Fmt("Unknown Device %s", TEXT_DEVICE_NOT_FOUND));
        DeliverOutcome({RunKind::UpdateRoad, Outcome::DeviceNotAttached,
                        "the device for " + path + " is not attached",
                        "attach the device, then open the file again"});
    }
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
            // Only an admitted job is posted; any other admission drops the click with no message.
            if (AdmitJob(DeviceJob::LdromBoot) == Admission::Run)
                PostDeviceJob(DeviceJob::LdromBoot, [this] { m_device.SwitchToLdrom(); });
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
        case ID_CHECK_NEW_FIRMWARE:
            CheckForNewFirmware();
            break;
        default:  // ID_FWSTOP, ID_DOWNLOADSWINFO, ID_SWDOWNLOAD, ID_DOWNLOADSW and others
            break;
    }
}

void CUpdateDlg::CloseConfirmation() {
    // Asked only while something really runs: a job or a download, or an update on its way
    // (waiting for its START or for the device it restarted); not when a stopped road waits
    // for the user.
    const bool running = AnyWorkerRunning() || (m_bUpdateRequested && !m_bRoadWaitsForUser);
    if (!running) {
        m_view.EndDialog(DialogResult::Cancel);
        return;
    }
    // The counter lets a TIMER_AUTOCLOSE handled while the question is open defer the close. The
    // timer sets m_bCloseWhenAnswered instead of posting ID_OK.
    ++m_nWindowBoxesOpen;
    const MessageBoxResult answer = m_view.MessageBox(TEXT_EXIT_QUESTION, MessageBoxKind::Question);
    --m_nWindowBoxesOpen;
    if (answer == MessageBoxResult::Yes) {
        m_view.EndDialog(DialogResult::Cancel);
    } else if (m_bCloseWhenAnswered && m_nWindowBoxesOpen == 0) {
        // The update completed while the question was open; its automatic close waited.
        m_bCloseWhenAnswered = false;
        m_view.EndDialog(DialogResult::Ok);
    }
}

void CUpdateDlg::ShowRoadStopped(const std::string& status) {
    m_bRoadWaitsForUser = true;
    // The status last: the window is whole when it says what to do.
    m_view.SetProgressPos(0);
    m_view.ShowUpdateButton(true);
    SetStatus(status);
}

void CUpdateDlg::ApromBoot() {
    if (AdmitJob(DeviceJob::ApromBoot) != Admission::Run)
        return;
    PostDeviceJob(DeviceJob::ApromBoot, [this] {
        m_device.IspCommand(IspTarget::A, MakeSwitchBootPacket());
        ReleaseFirmwareBuffers();
    });
}

void CUpdateDlg::VerCheck() {
    if (AdmitJob(DeviceJob::VersionCheck) != Admission::Run)
        return;
    // The ids are copied now, so edits made while the job waits do not change the device it asks.
    const uint16_t vid = m_wTargetVid;
    const uint16_t pid = m_wTargetPid;
    // These are shared so that the worker's result reaches `then`, which is posted only after
    // `work` returns.
    auto version = std::make_shared<uint32_t>(0);
    auto answered = std::make_shared<bool>(false);
    PostDeviceJob(
        DeviceJob::VersionCheck,
        [this, vid, pid, version, answered] {
            m_device.m_usDevVID = vid;
            m_device.m_usDevPID = pid;
            uint8_t bytes[3] = {0, 0, 0};
            *answered = m_device.IspGetVersion(MakeVersionPacket(), bytes) == 1;
            if (*answered)
                *version = bytes[0] * 65536u + bytes[1] * 256u + bytes[2];
        },
        [this, version, answered] {
            m_view.MessageBox(Fmt("0x%x", *version), MessageBoxKind::Warning);
            if (*answered)
                DeliverOutcome({RunKind::VersionCheck, Outcome::Completed, "", ""});
            else
                DeliverOutcome({RunKind::VersionCheck, Outcome::DeviceNotAttached,
                                "no device answered under the engineering ids",
                                "check the ids and that the device is attached"});
        });
}

void CUpdateDlg::OnEditChange(int controlId, const std::string& text) {
    // Example: a value of 0x416 gets the label 0x0416. The edit text and the atomic target id are
    // written without the lock, while the label, readable from any thread, is written under it.
    const uint16_t value = ParseHexId(text);
    const std::string label = Fmt("0x%04X", value);
    if (controlId == IDC_EDIT_VID) {
        m_strEditVid = text;
        m_wTargetVid = value;
        CMutexLock lock(m_textMutex);
        m_strVidLabel = label;
    } else if (controlId == IDC_EDIT_PID) {
        m_strEditPid = text;
        m_wTargetPid = value;
        CMutexLock lock(m_textMutex);
        m_strPidLabel = label;
    }
}

// ---- Timers and the stopwatch ----

void CUpdateDlg::OnTimer(int id) {
    // Every timer but the stopwatch is killed as its tick is handled, so it acts once. The
    // stopwatch timer keeps ticking until WatchStop kills it.
    switch (id) {
        case TIMER_AUTOSTART:
            m_loop.KillTimer(TIMER_AUTOSTART);
            // START is posted rather than called, so it runs in order with the other commands on
            // the loop.
            m_loop.PostCommand(ID_START);
            break;
        case TIMER_SHOWVERSION:
            m_loop.KillTimer(TIMER_SHOWVERSION);
            switch (AdmitJob(DeviceJob::VersionDisplay)) {
                case Admission::Run:
                    PostDeviceJob(DeviceJob::VersionDisplay, [this] { ShowDeviceVersion(); });
                    break;
                case Admission::AskAgainLater:
                    // A busy device re-arms the version display for another 3 s; Drop and
                    // ReportBusy end it.
                    ArmTimer(TIMER_SHOWVERSION, SHOWVERSION_PERIOD_MS);
                    break;
                case Admission::Drop:
                case Admission::ReportBusy:
                    break;
            }
            break;
        case TIMER_AUTOCLOSE:
            m_loop.KillTimer(TIMER_AUTOCLOSE);
            // The window does not close under an open question: the answer closes it.
            if (m_nWindowBoxesOpen > 0) {
                m_bCloseWhenAnswered = true;
                break;
            }
            m_loop.PostCommand(ID_OK);
            break;
        case TIMER_STOPWATCH:
            WatchTick();
            break;
        case TIMER_RESTART_WATCH:
            m_loop.KillTimer(TIMER_RESTART_WATCH);
            SetStatus(TEXT_NOT_RESTARTED);
            m_bRoadWaitsForUser = true;
            if (m_bApromWritten)
                DeliverOutcome({RunKind::UpdateRoad, Outcome::WrittenNotSeenAgain,
                                "the image is written, but the restarted device was not seen",
                                "unplug the device and plug it in again"});
            break;
        default:
            break;
    }
}

void CUpdateDlg::ArmTimer(int id, int periodMs) {
    // A refused timer is reported in a box. WatchStart sets its timer directly and ignores a
    // refusal.
    if (!m_loop.SetTimer(id, periodMs)) {
        m_view.MessageBox(TEXT_TIMER_FAILED, MessageBoxKind::Warning);
    }
}

void CUpdateDlg::WatchStart() {
    m_view.ShowCounter(true);
    m_tLastTick = CTickTime::FromClockMs(Clock().NowMs());
    m_loop.SetTimer(TIMER_STOPWATCH, STOPWATCH_PERIOD_MS);
}

void CUpdateDlg::WatchStop(bool resetProgressAndHide) {
    m_loop.KillTimer(TIMER_STOPWATCH);
    m_tsElapsed = CTickSpan{TickStatus::Valid, 0};
    // The counter shows the zero span. ID_STOP keeps the counter visible, while ID_WATCH_STOP also
    // hides it and clears the bar.
    m_view.SetCounterText(FormatSpan(m_tsElapsed, STOPWATCH_FORMAT));
    if (resetProgressAndHide) {
        m_view.SetProgressPos(0);
        m_view.ShowCounter(false);
    }
}

void CUpdateDlg::WatchTick() {
    // Each tick adds only the time since the previous one, so a pause is not counted.
    const CTickTime now = CTickTime::FromClockMs(Clock().NowMs());
    // Example: ticks at 1000 ms and 1100 ms give 10,000,000 and 11,000,000 ticks, adding 1,000,000
    // ticks, or 100 ms. A late tick adds its whole gap, so the total follows the clock rather than
    // the tick count.
    m_tsElapsed = m_tsElapsed + (now - m_tLastTick);
    m_tLastTick = now;
    m_view.SetCounterText(FormatSpan(m_tsElapsed, STOPWATCH_FORMAT));
}

// ---- Display texts ----

void CUpdateDlg::SetStatus(const std::string& text) {
    {
        // The lock is released before Invalidate, so the view is never called with the display
        // lock held, and a repaint can read Status().
        CMutexLock lock(m_textMutex);
        m_strStatus = text;
    }
    m_view.Invalidate(STATUS_RECT);
}

void CUpdateDlg::SetInfo(const std::string& text) {
    {
        CMutexLock lock(m_textMutex);
        m_strInfo = text;
    }
    m_view.Invalidate(INFO_RECT);
}

std::string CUpdateDlg::Status() const {
    CMutexLock lock(m_textMutex);
    return m_strStatus;
}

std::string CUpdateDlg::Info() const {
    CMutexLock lock(m_textMutex);
    return m_strInfo;
}

std::string CUpdateDlg::FileVersion() const {
    CMutexLock lock(m_textMutex);
    return m_strFileVersion;
}

std::string CUpdateDlg::VidLabel() const {
    CMutexLock lock(m_textMutex);
    return m_strVidLabel;
}

std::string CUpdateDlg::PidLabel() const {
    CMutexLock lock(m_textMutex);
    return m_strPidLabel;
}

std::string CUpdateDlg::UpdateFilePath() const {
    CMutexLock lock(m_textMutex);
    return m_updateFilePath;
}

std::vector<std::string> CUpdateDlg::UpgradeList() const {
    CMutexLock lock(m_textMutex);
    return m_listUpgradeFiles;
}

// ---- Identification ----

IdentifyState CUpdateDlg::LoadIdentifyState() const {
    IdentifyState st;
    st.wFileVid = m_wFileVid;
    st.wFilePid = m_wFilePid;
    st.bLoaderReady = m_bLoaderReady ? 1 : 0;
    st.nChipFamily = m_nChipFamily;
    return st;
}

// Only what identification changed is written back: on the device worker, a device
// notification handled meanwhile on the window thread (a removal clearing the loader flag, an
// arrival recording a family) must stand.
void CUpdateDlg::StoreIdentifyState(const IdentifyState& before, const IdentifyState& after) {
    // Example: the loader flag is true in `before`, a removal clears it meanwhile, and
    // identification leaves it true. `after` then equals `before`, so nothing is written and the
    // cleared flag stands. The file ids are always written back.
    m_wFileVid = after.wFileVid;
    m_wFilePid = after.wFilePid;
    if (after.bLoaderReady != before.bLoaderReady)
        m_bLoaderReady = after.bLoaderReady != 0;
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

// ---- The device worker ----

Admission CUpdateDlg::AdmitJob(DeviceJob job) const {
    return Admit(job, m_jobsInFlight, m_downloading.load());
}

void CUpdateDlg::PostDeviceJob(DeviceJob job, std::function<void()> work,
                               std::function<void()> then) {
    // The job is recorded on the window thread before posting, so the next AdmitJob and
    // AnyWorkerRunning already see it.
    m_jobsInFlight.push_back(job);
    ++m_jobCount;
    m_worker.Post([this, job, work = std::move(work), then = std::move(then)]() mutable {
        work();
        // What the job handed to the window thread runs first, then the rest of the handler;
        // the job counts as in flight until both have run. Its outcomes come last, so that
        // whoever hears them finds the device free.
        RunOnWindowThread([this, job, then = std::move(then),
                           outcomes = std::exchange(m_jobOutcomes, {})]() mutable {
            m_handOverOutcomes = std::move(outcomes);
            // While this is set, outcomes delivered from `then` are held in m_handOverOutcomes
            // instead of being shown at once.
            m_inHandOver = true;
            if (then)
                then();
            m_inHandOver = false;
            const auto it = std::find(m_jobsInFlight.begin(), m_jobsInFlight.end(), job);
            if (it != m_jobsInFlight.end())
                m_jobsInFlight.erase(it);
            --m_jobCount;
            // The outcomes are exchanged out so the member is empty before any is shown. An
            // outcome delivered while they are shown goes straight to the view.
            for (const RunOutcome& outcome : std::exchange(m_handOverOutcomes, {}))
                ShowOutcomeOnce(outcome);
        });
    });
}

bool CUpdateDlg::AnyWorkerRunning() const {
    return m_jobCount.load() > 0 || m_downloading.load();
}

bool CUpdateDlg::HoldsVirtualTime(bool jobWaitsForUser) const {
    return m_downloading.load() || (m_jobCount.load() > 0 && !jobWaitsForUser);
}

void CUpdateDlg::WaitForWorkers() {
    m_worker.WaitIdle();
    if (m_downloadThread.joinable())
        m_downloadThread.join();
    m_worker.WaitIdle();  // a download's hand-over may have posted a job before it ended
}

void CUpdateDlg::DeliverOutcome(RunOutcome outcome) {
    // An outcome takes one of three routes. On the worker it waits for the job's hand-over. On the
    // window thread it waits only during a hand-over. Any other thread, such as the download
    // thread, posts it to the loop.
    if (m_worker.OnWorkerThread()) {
        m_jobOutcomes.push_back(std::move(outcome));  // handed over with the job's end
    } else if (m_windowThread == std::this_thread::get_id()) {
        if (m_inHandOver)
            m_handOverOutcomes.push_back(std::move(outcome));
        else
            ShowOutcomeOnce(outcome);
    } else {
        RunOnWindowThread([this, outcome = std::move(outcome)] { ShowOutcomeOnce(outcome); });
    }
}

void CUpdateDlg::ShowOutcomeOnce(const RunOutcome& outcome) {
    // exchange returns the old flag, so the first road outcome sets it and is shown, and later
    // ones are dropped until a new road resets it. Other run kinds are always shown.
    if (outcome.run == RunKind::UpdateRoad && m_roadOutcomeDelivered.exchange(true))
        return;  // the road has ended already
    m_view.ShowOutcome(outcome);
}

void CUpdateDlg::RunOnWindowThread(std::function<void()> task) {
    m_loop.Post(std::move(task));
}
