#include "hid/linux/udev_hotplug.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "hid/linux/hidraw_backend.h"

CUdevHotplugSource::CUdevHotplugSource(CHidrawBackend* backend, std::string sysfsRoot,
                                       std::string udevControl)
    : m_pBackend(backend), m_paths(std::move(sysfsRoot)), m_udevControl(std::move(udevControl)) {}

CUdevHotplugSource::~CUdevHotplugSource() {
    Stop();
}

bool CUdevHotplugSource::Start(HotplugSink sink) {
    std::lock_guard lock(m_control);
    if (m_thread.joinable())
        return false;
    m_pUdev = udev_new();
    // "udev" events come after udev has applied its rules (device access included). Where no
    // udev daemon runs (containers, minimal systems) nobody re-broadcasts the kernel's
    // events: the monitor hears the kernel itself, as libudev's users do.
    const bool daemon = ::access(m_udevControl.c_str(), F_OK) == 0;
    m_pszSource = daemon ? "udev" : "kernel";
    m_pMonitor = m_pUdev ? udev_monitor_new_from_netlink(m_pUdev, m_pszSource) : nullptr;
    if (!m_pMonitor ||
        udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_pMonitor) < 0) {
        ReleaseMonitor();
        return false;
    }
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        ReleaseMonitor();
        return false;
    }
    if (!daemon && !m_bSourceSaid) {
        m_bSourceSaid = true;
        std::fprintf(stderr,
                     "orvik-update: no udev daemon runs (%s is missing): device arrivals and "
                     "removals come from the kernel's own events\n",
                     m_udevControl.c_str());
    }
    // Recorded after receiving began, so a node is either recorded here or arrives later.
    m_paths.RecordPresent();
    m_sink = std::move(sink);
    try {
        m_thread = std::thread(&CUdevHotplugSource::Run, this);
    } catch (const std::system_error&) {
        m_sink = nullptr;
        ReleaseMonitor();
        return false;
    }
    return true;
}

void CUdevHotplugSource::Stop() {
    std::lock_guard lock(m_control);
    if (!m_thread.joinable())
        return;
    const uint64_t one = 1;
    while (::write(m_stopFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
    m_sink = nullptr;
    ReleaseMonitor();
}

void CUdevHotplugSource::ReleaseMonitor() {
    if (m_stopFd >= 0)
        ::close(m_stopFd);
    m_stopFd = -1;
    if (m_pMonitor)
        udev_monitor_unref(m_pMonitor);
    m_pMonitor = nullptr;
    if (m_pUdev)
        udev_unref(m_pUdev);
    m_pUdev = nullptr;
}

void CUdevHotplugSource::Run() {
    const int monitorFd = udev_monitor_get_fd(m_pMonitor);
    for (;;) {
        pollfd fds[2] = {{monitorFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        // The monitor's socket does not block: take every queued event.
        while (udev_device* device = udev_monitor_receive_device(m_pMonitor)) {
            const char* action = udev_device_get_action(device);
            const char* syspath = udev_device_get_syspath(device);
            const char* devpath = udev_device_get_devpath(device);
            if (action && syspath && devpath) {
                const auto event = m_paths.EventFor(action, syspath, devpath);
                if (event) {
                    if (!event->arrival && m_pBackend)
                        m_pBackend->NodeRemoved(event->path);
                    m_sink(*event);
                }
            }
            udev_device_unref(device);
        }
    }
}
