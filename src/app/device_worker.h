// The device worker: the one thread that talks to the device. It owns the device object, the
// image buffers, the identification exchanges and the staging memory; every handler that
// needs the device posts a job here and runs the rest of its work on the window thread once
// the job's result is back (CUpdateDlg does the hand-over).
//
// Which job waits behind which and which command is dropped while the device is busy is the
// table DEVICE_JOB_RULES below, and nowhere else.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <span>
#include <thread>

#include "platform/mutex.h"

// Every piece of work that touches the device, and the two downloads, whose commands are
// refused like the device's while it is busy.
enum class DeviceJob {
    StartUp,           // identification and preparation of the command line's file
    DropFile,          // identification and preparation of a dropped file
    OpenFile,          // the open dialog, identification and preparation
    Session,           // START: the update session
    VersionDisplay,    // timer 102: the version after a completed update
    VersionCheck,      // the VerCheck button
    Dump,              // the ApromCheck button: the APROM read for saving
    ApromBoot,         // restart into the application
    LdromBoot,         // restart into the loader
    InfoDownload,      // the info file's download (download thread), then its scan (device)
    FirmwareDownload,  // the firmware's download (download thread)
    ApplyDownload,     // identification and preparation of the downloaded file
};

// What a command does when the device is busy (a job runs, waits, or has not yet handed its
// result back; or a download runs).
enum class WhenBusy {
    Queue,          // waits behind the jobs before it
    Drop,           // ignored, as if never given
    AskAgainLater,  // its timer is armed again
    ReportBusy,     // refused with a reason the user sees
};

struct DeviceJobRule {
    DeviceJob job;
    WhenBusy whenBusy;
    // A second one is dropped while one is in flight, whatever whenBusy says.
    bool oneAtATime;
};

// The one table. The commands that replace the image buffers or the device ids are dropped
// while anything uses them; START alone waits (a file being opened goes first), and the
// version display looks again three seconds later.
inline constexpr DeviceJobRule DEVICE_JOB_RULES[] = {
    {DeviceJob::StartUp, WhenBusy::Queue, true},
    {DeviceJob::DropFile, WhenBusy::Drop, true},
    {DeviceJob::OpenFile, WhenBusy::Drop, true},
    {DeviceJob::Session, WhenBusy::Queue, true},
    {DeviceJob::VersionDisplay, WhenBusy::AskAgainLater, true},
    {DeviceJob::VersionCheck, WhenBusy::Drop, true},
    {DeviceJob::Dump, WhenBusy::Drop, true},
    {DeviceJob::ApromBoot, WhenBusy::Drop, true},
    {DeviceJob::LdromBoot, WhenBusy::Drop, true},
    {DeviceJob::InfoDownload, WhenBusy::Drop, true},
    {DeviceJob::FirmwareDownload, WhenBusy::Drop, true},
    {DeviceJob::ApplyDownload, WhenBusy::ReportBusy, true},
};

const DeviceJobRule& RuleFor(DeviceJob job);

// What becomes of a command now. `inFlight`: the jobs posted and not yet handed back;
// `downloading`: a download thread runs.
enum class Admission { Run, Drop, AskAgainLater, ReportBusy };
Admission Admit(DeviceJob job, std::span<const DeviceJob> inFlight, bool downloading);

// One thread running posted work in the order posted.
class CDeviceWorker {
public:
    CDeviceWorker();
    CDeviceWorker(const CDeviceWorker&) = delete;
    CDeviceWorker& operator=(const CDeviceWorker&) = delete;
    // Stop()s.
    ~CDeviceWorker();

    // Any thread. Work posted after Stop() is discarded.
    void Post(std::function<void()> work) EXCLUDES(m_mutex);
    // Returns once no work runs or waits (any thread but the worker's).
    void WaitIdle() EXCLUDES(m_mutex);
    // Lets the running work end, discards the waiting work and joins the thread.
    void Stop() EXCLUDES(m_mutex);
    bool OnWorkerThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    std::thread::id ThreadId() const { return m_thread.get_id(); }

private:
    void Run() EXCLUDES(m_mutex);

    CMutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue GUARDED_BY(m_mutex);
    bool m_running GUARDED_BY(m_mutex) = false;  // a piece of work runs
    bool m_stopping GUARDED_BY(m_mutex) = false;
    std::thread m_thread;  // last: started once the members above exist
};
