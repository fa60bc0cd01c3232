// Arrival and removal of hidraw nodes, from a udev monitor on a thread of its own: udev's
// events where a udev daemon runs, else the kernel's own.
#pragma once

#include <string>
#include <thread>

#include "hid/hotplug.h"
#include "hid/linux/hidraw_sysfs.h"
#include "platform/mutex.h"

struct udev;
struct udev_device;
struct udev_monitor;
class CHidrawBackend;

// Events carry the same Windows-form paths as CHidrawBackend::Enumerate. A removal reports
// the path composed at the node's arrival (or, for a node present before Start, when
// Start recorded it); the node is gone from sysfs by then.
class CUdevHotplugSource final : public IHotplugSource {
public:
    // `backend`, when given, is told of each removal before the sink (it releases the
    // descriptor it keeps on that node); it must outlive this object. `udevControl` is the
    // udev daemon's control socket, whose presence says that the daemon runs.
    // `receiveBufferBytes`, when not 0, asks for that size of the monitor's socket queue (the
    // kernel doubles it, keeps its own least, and caps it without privilege); 0 keeps
    // libudev's own, large enough for ordinary bursts.
    explicit CUdevHotplugSource(CHidrawBackend* backend = nullptr, std::string sysfsRoot = "/sys",
                                std::string udevControl = "/run/udev/control",
                                int receiveBufferBytes = 0);
    ~CUdevHotplugSource() override;  // Stop()
    CUdevHotplugSource(const CUdevHotplugSource&) = delete;
    CUdevHotplugSource& operator=(const CUdevHotplugSource&) = delete;

    // Creates the monitor (subsystem "hidraw") and its thread; the sink is called on that
    // thread. False when the monitor cannot be created or delivery already runs. Without a
    // udev daemon the monitor hears the kernel, and says so once on standard error.
    bool Start(HotplugSink sink) override EXCLUDES(m_control);

    // Whose events the running (or last) monitor hears: "udev" or "kernel".
    const char* EventSource() const EXCLUDES(m_control) {
        CMutexLock lock(m_control);
        return m_pszSource;
    }

    // Ends the thread and joins it: when this returns the sink is not called any more.
    // Must not be called from within the sink. Safe when not started.
    void Stop() override EXCLUDES(m_control);

private:
    void Run();
    void Deliver(udev_device* device);
    void ReleaseMonitor() REQUIRES(m_control);

    CHidrawBackend* m_pBackend;
    CHidrawPathBook m_paths;
    std::string m_udevControl;
    int m_receiveBufferBytes;
    mutable CMutex m_control;  // Start and Stop
    const char* m_pszSource GUARDED_BY(m_control) = "udev";
    bool m_bSourceSaid GUARDED_BY(m_control) = false;
    // Set by Start and cleared by Stop while the thread does not run; the thread reads them.
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    int m_stopFd = -1;  // eventfd that wakes the thread to end
    HotplugSink m_sink;
    std::thread m_thread GUARDED_BY(m_control);
};
