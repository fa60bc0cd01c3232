// Arrival and removal of hidraw nodes, from a udev monitor on a thread of its own: udev's
// events where a udev daemon runs, else the kernel's own.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "hid/hotplug.h"
#include "hid/linux/hidraw_sysfs.h"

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
    bool Start(HotplugSink sink) override;

    // Whose events the running (or last) monitor hears: "udev" or "kernel".
    const char* EventSource() const { return m_pszSource; }

    // Ends the thread and joins it: when this returns the sink is not called any more.
    // Must not be called from within the sink. Safe when not started.
    void Stop() override;

private:
    void Run();
    void Deliver(udev_device* device);
    void ReleaseMonitor();

    CHidrawBackend* m_pBackend;
    CHidrawPathBook m_paths;
    std::string m_udevControl;
    int m_receiveBufferBytes;
    const char* m_pszSource = "udev";
    bool m_bSourceSaid = false;
    std::mutex m_control;  // Start and Stop
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    int m_stopFd = -1;  // eventfd that wakes the thread to end
    HotplugSink m_sink;
    std::thread m_thread;
};
