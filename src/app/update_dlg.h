// CUpdateDlg: the controller of the program. It owns the controller state record and the
// device worker; a window (IUpdateView) shows what it says and delivers the user's commands
// and device notifications to it; its timers and posted commands run on the window thread's
// loop (ICommandLoop). Toolkit-free.
//
// Threads. Every On... handler runs on the window thread (the thread of the view's loop),
// which never talks to the device. Whatever needs the device is a job for the device worker
// (device_worker.h), the one thread that uses the device object, the image buffers and the
// staging memory. A job reports by writing the display texts and flags and calling the
// view's any-thread operations (Invalidate, progress, message boxes); the rest of its handler
// (timers, the update button, outcomes, the end of the dialog) comes back to the window
// thread as a task posted on the loop, in order with the posted commands. Whether a command
// runs, waits or is dropped while the device is busy is DEVICE_JOB_RULES. Downloads run on a
// thread of their own; they never touch the device.
//
// Lifetime contract with the front ends. Ending the dialog (IUpdateView::EndDialog) ends the
// program. The destructor lets the running job end, drops the waiting ones and joins the
// threads, so no job ever touches a destroyed controller. A front end destroys the
// controller on the window thread only after EndDialog (or when nothing runs): from
// EndDialog on, the view's any-thread calls return at once, so a job blocked in a progress
// call or a message box is released and the join ends. The console instead ends the process
// after flushing its output (std::_Exit), leaving a running job to end with the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/command_loop.h"
#include "app/device_worker.h"
#include "app/tick_time.h"
#include "app/update_view.h"
#include "detect/detect.h"
#include "hid/hotplug.h"
#include "isp/device_update.h"
#include "online/downloader.h"
#include "online/firmware_info.h"
#include "platform/mutex.h"

// Window command ids: the controls 1 to 10 and the internal commands.
enum : int {
    ID_OK = 1,
    ID_CANCEL = 2,
    ID_WATCH_START = 3,
    ID_WATCH_STOP = 4,
    ID_OPEN = 5,
    ID_DOWNLOAD = 6,
    ID_APROM_BOOT = 7,
    ID_LDROM_BOOT = 8,
    ID_APROM_CHECK = 9,
    ID_VER_CHECK = 10,
    ID_FWSTOP = 32776,
    ID_START = 32778,
    ID_STOP = 32779,
    ID_OPEN_CMD = 32780,
    ID_FWSTART = 32781,
    ID_DOWNLOADSWINFO = 32782,
    ID_SWDOWNLOAD = 32783,
    ID_FWINFODOWNLAD = 32784,
    ID_FWDOWNLOAD = 32785,
    ID_DOWNLOADSW = 32786,
    // The face menu's "Check for new firmware": FWINFODOWNLAD chosen by the user, so the
    // information line answers it (the check is quiet otherwise).
    ID_CHECK_NEW_FIRMWARE = 33002,
};

// Engineering edits and their labels.
enum : int {
    IDC_EDIT_PID = 1005,
    IDC_EDIT_VID = 1006,
    IDC_STATIC_VID = 1007,
    IDC_STATIC_PID = 1008,
};

enum : int {
    TIMER_AUTOSTART = 101,      // 5000 ms: START
    TIMER_SHOWVERSION = 102,    // 3000 ms: version display
    TIMER_AUTOCLOSE = 103,      // 3000 ms: IDOK
    TIMER_STOPWATCH = 104,      // 100 ms: stopwatch tick
    TIMER_RESTART_WATCH = 105,  // 20 s: a device the program restarted has not come back
};
inline constexpr int AUTOSTART_PERIOD_MS = 5000;
inline constexpr int SHOWVERSION_PERIOD_MS = 3000;
inline constexpr int AUTOCLOSE_PERIOD_MS = 3000;
inline constexpr int STOPWATCH_PERIOD_MS = 100;
inline constexpr int RESTART_WATCH_PERIOD_MS = 20000;

// Areas the view repaints when a display text changes (client coordinates).
inline constexpr ViewRect STATUS_RECT{38, 82, 423, 110};
// The information line stands between the bar and the update button, clear of the status.
inline constexpr ViewRect INFO_RECT{38, 131, 423, 161};

// The update file a command line names: the whole argument text with every double quote
// removed. A front end that looks at the file before the controller does derives the path
// with this too, so the file it checks is the file the controller opens.
std::string UpdateFilePathFromCommandLine(const std::string& commandLine);

class CUpdateDlg {
public:
    // The state record with its initial values; the device object gets the five loader-mode
    // ids. The view and the loop must outlive the controller; whoever puts them together
    // hands the loop's timer ticks and commands to OnTimer and OnCommand.
    CUpdateDlg(IUpdateView& view, ICommandLoop& loop);
    CUpdateDlg(const CUpdateDlg&) = delete;
    CUpdateDlg& operator=(const CUpdateDlg&) = delete;
    // Lets the running job end and joins the threads (see the lifetime contract above).
    virtual ~CUpdateDlg();

    // ---- Window-thread handlers ----

    // Start-up: the engineering ids, command-line path (quotes removed) and version text at
    // once; identification and preparation (the status line when the device is absent) as a
    // job, then timer 101. Connects the device object's progress and messages to the view.
    void OnInitDialog(const std::string& commandLine);
    // Every control and internal command id (unknown ids do nothing).
    void OnCommand(int id);
    // EN_CHANGE of the engineering edits IDC_EDIT_VID / IDC_EDIT_PID.
    void OnEditChange(int controlId, const std::string& text);
    void OnTimer(int id);
    void OnDeviceChange(const HotplugEvent& ev);
    // Dropped files (paths as given by the window).
    void OnDropFiles(const std::vector<std::string>& paths);

    // ---- Display texts (any thread; each call takes the display lock briefly) ----
    std::string Status() const EXCLUDES(m_textMutex);
    std::string Info() const EXCLUDES(m_textMutex);
    std::string FileVersion() const EXCLUDES(m_textMutex);
    std::string VidLabel() const EXCLUDES(m_textMutex);  // "0x%04X" of the target VID, control 1007
    std::string PidLabel() const EXCLUDES(m_textMutex);  // control 1008

    // ---- State record, read-only (any thread) ----
    bool LoaderReady() const { return m_bLoaderReady.load(); }
    // The last identification found the device but no permission to open it.
    bool AccessDenied() const { return m_bAccessDenied.load(); }
    bool UpdateRequested() const { return m_bUpdateRequested.load() != 0; }
    bool UpdateSucceeded() const { return m_bUpdateSucceeded.load() != 0; }
    bool ApromWritten() const { return m_bApromWritten.load() != 0; }
    int UpdateCount() const { return m_nUpdateCount.load(); }
    int ChipFamilyCode() const { return m_nChipFamily.load(); }
    uint16_t FileVid() const { return m_wFileVid.load(); }
    uint16_t FilePid() const { return m_wFilePid.load(); }
    uint16_t TargetVid() const { return m_wTargetVid.load(); }
    uint16_t TargetPid() const { return m_wTargetPid.load(); }
    uint32_t FwVersion() const { return m_dwFwVersion.load(); }
    // Accepted by the file selection.
    std::string UpdateFilePath() const EXCLUDES(m_textMutex);
    // Lines of the upgrade list file.
    std::vector<std::string> UpgradeList() const EXCLUDES(m_textMutex);

    // The per-user data directory (upgrade list, downloads). Set before OnInitDialog; the
    // default is the per-user data folder (UserDataDirectory).
    void SetProgramDir(const std::string& dir);

    // ---- Online update (set before OnInitDialog) ----
    // The update server's base URL (default: the configured one).
    void SetServerUrl(const std::string& url);
    // The transport of the downloads (default: DefaultDownloader()); must outlive the
    // controller.
    void SetDownloader(IDownloader& downloader);
    // A matching info line counts as newer without asking the device.
    void SetSkipVersionCheck(bool skip);

    // What the last info download found (any thread).
    struct OnlineCheck {
        bool bInfoLoaded = false;  // an info file was downloaded and read
        UsbIds device{0, 0};       // the attached application looked up (0:0: none)
        InfoScan scan;             // the scan's results; download URL and local file
    };
    OnlineCheck LastOnlineCheck() const EXCLUDES(m_textMutex);

    // ---- The device worker and the download thread ----
    // True from a job's posting until the window thread has run the rest of its handler, and
    // while a download runs.
    bool AnyWorkerRunning() const;
    // True while a job or a download may move the clock itself: what virtual time waits for.
    // A job waiting for a person's answer to its box or dialog (`jobWaitsForUser`, which only
    // the window knows) moves nothing, so time goes on meanwhile, as it does for a person who
    // leaves the box open.
    bool HoldsVirtualTime(bool jobWaitsForUser) const;
    // Returns once the device worker has nothing to run and the download thread has ended
    // (window thread only; the hand-overs to the window thread may still wait in its queue).
    void WaitForWorkers();
    // The device worker's thread (tests check who talks to the device).
    std::thread::id DeviceThreadId() const { return m_worker.ThreadId(); }

    // The last APROM dump (window thread): chunks read, chunks whose read failed (their
    // bytes were saved as zeros) and whether the file was written whole.
    struct DumpRecord {
        uint32_t reads = 0;
        uint32_t failedReads = 0;
        bool saved = false;
        bool devicePresent = false;  // the engineering ids were attached when the dump began
    };
    DumpRecord LastDump() const { return m_lastDump; }

    // The device object (tests and the console's demonstrations read it).
    CDeviceUpdate& Device() { return m_device; }

private:
    class CViewProgress final : public IProgressSink {
    public:
        explicit CViewProgress(IUpdateView& view) : m_view(view) {}
        void SetProgressRange(int lo, int hi) override { m_view.SetProgressRange(lo, hi); }
        void SetProgressPos(int pos) override { m_view.SetProgressPos(pos); }

    private:
        IUpdateView& m_view;
    };

    // update_dlg.cpp
    void SetStatus(const std::string& text) EXCLUDES(m_textMutex);
    void SetInfo(const std::string& text) EXCLUDES(m_textMutex);
    void ArmTimer(int id, int periodMs);                 // window thread; the box when refused
    void RunOnWindowThread(std::function<void()> task);  // any thread
    // Window thread: what DEVICE_JOB_RULES says of `job` now.
    Admission AdmitJob(DeviceJob job) const;
    // Window thread: `work` runs on the device worker, then `then` on the window thread.
    void PostDeviceJob(DeviceJob job, std::function<void()> work,
                       std::function<void()> then = nullptr);
    // Any thread: the view hears how a run ended, on the window thread (a job's outcomes
    // after the rest of its handler).
    void DeliverOutcome(RunOutcome outcome);
    void ShowOutcomeOnce(const RunOutcome& outcome);  // window thread
    // Window thread: the road stopped and waits for the user; `status` says what happened and
    // what to do. The bar loses its stale progress and the update button comes back.
    void ShowRoadStopped(const std::string& status);
    void CloseConfirmation();
    void ApromBoot();
    void VerCheck();
    void WatchStart();
    void WatchStop(bool resetProgressAndHide);
    void WatchTick();
    IdentifyState LoadIdentifyState() const;
    void StoreIdentifyState(const IdentifyState& before, const IdentifyState& after);
    int Identify(const std::string& path);
    // Device worker: start-up identification and preparation of the command line's file.
    void IdentifyAtStartUp(const std::string& path);

    // update_session.cpp
    void StartUpdate();
    // How a session ended: the image written and the device restarted, the write failed, or
    // the identity check refused the device before any write.
    enum class SessionResult { Written, WriteFailed, Refused };
    SessionResult RunUpdateSession();
    int WriteApromForFamily(int nChipFamily);
    // Window thread: what follows a session (a retry, the wait for the device's return, or
    // the road's failure).
    void SessionEnded(SessionResult result, int family, bool deviceLost);

    // device_change.cpp
    // A device of the product line is attached but this user may not open it: says so (the
    // status line and a message naming the udev rule) and returns true.
    bool ExplainAccessDenied();
    // PrepareTarget, and the watch for the loader when it restarted the device.
    void PrepareTargetAndWatch(const std::string& path);
    // After a boot switch the program sent (any thread): unless a restarted device has
    // arrived since `arrivalsBefore`, timer 105 says so if it does not within 20 s.
    void WatchRestart(int arrivalsBefore);
    void DeviceRestarted();  // a loader or the target's whole application arrived
    // A device whose image is written came back in its loader: the switch to its application.
    void RestartWrittenDevice();
    void OnDeviceArrival(const std::string& path);
    void OnDeviceRemoval(const std::string& path);
    void ShowDeviceVersion();

    // file_select.cpp
    void StartFileOpen();
    void FileOpenJob();
    // Device worker: identification of a dropped file and its preparation.
    void DropFileJob(const std::string& path);
    int SelectUpdateFile();
    // A selected update file that names its target but that the session would refuse (no
    // image, an image over the payload limit, no signature where the family checks it): the
    // update-file error box, the file's ids recorded, and true (the selection ends there,
    // before any exchange). False for every other file, which identification judges.
    // `why`, when given, receives one line saying what is wrong with the file.
    bool RefuseFileWithoutImage(const std::string& path, std::string* why = nullptr);
    void ReadUpgradeList();
    void DumpAprom();
    // Window thread: the dump's save dialog and file, with the bytes the device worker read.
    void SaveDump(const std::vector<uint8_t>& bytes);

    // online_update.cpp
    void StartInfoDownload();
    // The user's own check: the information line says it runs, then what it found.
    void CheckForNewFirmware();
    // Window thread: the answer to the user's check, when one waits for it.
    void AnswerCheck(const std::string& text);
    void StartFirmwareDownload();
    // Window thread: runs `body` on the download thread.
    void StartDownloadThread(std::function<void()> body);
    // Download thread: its last act hands `then` to the window thread.
    void EndDownloadThread(std::function<void()> then);
    void DownloadFirmwareInfo();
    bool LoadFirmwareInfo(std::vector<std::string>& lines);
    void ScanFirmwareInfo(const std::vector<std::string>& lines);
    void DownloadFirmware();
    void ApplyDownload();
    DownloadResult Download(const std::string& url, const std::string& path, uint64_t maxBytes,
                            const BodyCheck& check);
    void ReportOnlineFailure(const std::string& text);
    std::string DownloadFile() const EXCLUDES(m_textMutex);

    IUpdateView& m_view;
    ICommandLoop& m_loop;
    CDeviceUpdate m_device;
    CViewProgress m_progressSink;

    std::string m_strProgramDir;
    std::string m_strUpgradeListFile;

    // Window thread only.
    CTickTime m_tLastTick{TickStatus::Valid, 0};
    CTickSpan m_tsElapsed{TickStatus::Valid, 0};
    InterfaceMarks m_marks;
    std::string m_strEditVid;  // last texts of the engineering edits
    std::string m_strEditPid;
    DumpRecord m_lastDump;

    // Jobs posted and not yet handed back, in posting order (window thread), and their count
    // for any thread.
    std::vector<DeviceJob> m_jobsInFlight;
    std::atomic<int> m_jobCount{0};
    // The download thread runs (set and cleared on the window thread).
    std::atomic<bool> m_downloading{false};
    std::thread m_downloadThread;
    // Outcomes of the running job (device worker only).
    std::vector<RunOutcome> m_jobOutcomes;
    // Window thread only: its id (set by OnInitDialog), and while a job's hand-over runs,
    // the outcomes it delivers once the job no longer counts as in flight.
    std::thread::id m_windowThread;
    bool m_inHandOver = false;
    std::vector<RunOutcome> m_handOverOutcomes;
    // The update road has delivered its outcome (a new road begins with each accepted file).
    std::atomic<bool> m_roadOutcomeDelivered{false};

    // Arrivals of restarted devices (loaders, the target's whole application), counted on
    // the window thread.
    std::atomic<int> m_nRestartArrivals{0};
    std::atomic<bool> m_bAccessDenied{false};
    // The road stopped and its status tells the user what to do; nothing runs meanwhile, so
    // closing the window asks nothing (window thread).
    bool m_bRoadWaitsForUser = false;
    // A box asked on the window thread is open; the automatic close waits for its answer.
    int m_nWindowBoxesOpen = 0;
    // A START came while a job still ran and was refused (window thread).
    bool m_bStartRefused = false;
    bool m_bCloseWhenAnswered = false;
    // The user chose "Check for new firmware" and its answer is still to come (window thread).
    bool m_bCheckAnswers = false;

    std::atomic<bool> m_bLoaderReady{false};
    std::atomic<int> m_bUpdateRequested{0};
    std::atomic<int> m_nUpdateCount{0};
    std::atomic<int> m_bUpdateSucceeded{0};
    std::atomic<int> m_bApromWritten{0};
    std::atomic<uint16_t> m_wFileVid{0};
    std::atomic<uint16_t> m_wFilePid{0};
    std::atomic<uint16_t> m_wTargetVid{0};
    std::atomic<uint16_t> m_wTargetPid{0};
    std::atomic<int> m_nChipFamily{3};
    std::atomic<uint32_t> m_dwFwVersion{0};

    // Online update. Set before the first download.
    std::string m_strServerUrl;
    std::string m_strInfoFile;
    IDownloader* m_pDownloader;
    // The download thread's own.
    std::string m_strInfoUrl;
    std::atomic<int> m_bSkipVersionCheck{0};

    // Display texts and what the threads leave for the window, under m_textMutex.
    mutable CMutex m_textMutex;
    std::string m_strStatus GUARDED_BY(m_textMutex);
    std::string m_strInfo GUARDED_BY(m_textMutex);
    std::string m_strFileVersion GUARDED_BY(m_textMutex);
    std::string m_strVidLabel GUARDED_BY(m_textMutex);
    std::string m_strPidLabel GUARDED_BY(m_textMutex);
    std::string m_updateFilePath GUARDED_BY(m_textMutex);
    std::vector<std::string> m_listUpgradeFiles GUARDED_BY(m_textMutex);
    // Written by the online scan; the download URL and file are read by the download command,
    // the download thread and the file selection.
    OnlineCheck m_online GUARDED_BY(m_textMutex);

    // Last: destroyed first, so that no job outlives the members it uses.
    CDeviceWorker m_worker;
};
