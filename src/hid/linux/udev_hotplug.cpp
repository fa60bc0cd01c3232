#include "hid/linux/udev_hotplug.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "hid/linux/hidraw_backend.h"

CUdevHotplugSource::CUdevHotplugSource(CHidrawBackend* backend, std::string sysfsRoot,
                                       std::string udevControl, int receiveBufferBytes)
    : m_pBackend(backend),
      m_paths(std::move(sysfsRoot)),
      m_udevControl(std::move(udevControl)),
      m_receiveBufferBytes(receiveBufferBytes) {}

CUdevHotplugSource::~CUdevHotplugSource() {
    Stop();
}

bool CUdevHotplugSource::Start(HotplugSink sink) {
    CMutexLock lock(m_control);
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
    // Without privilege libudev reports a failure when the kernel capped the size it set:
    // the monitor works with the queue it got.
    if (m_receiveBufferBytes > 0)
        (void)udev_monitor_set_receive_buffer_size(m_pMonitor, m_receiveBufferBytes);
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
    CMutexLock lock(m_control);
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

namespace {

// The thread ends for good only on such a fault; without this line nothing would tell why no
// device is seen coming or going any more.
void SayEnded(const char* why) {
    std::fprintf(stderr,
                 "orvik-update: the udev monitor ended (%s): device arrivals and removals are no "
                 "longer seen\n",
                 why);
}

}  // namespace

void CUdevHotplugSource::Deliver(udev_device* device) {
    const char* action = udev_device_get_action(device);
    const char* syspath = udev_device_get_syspath(device);
    const char* devpath = udev_device_get_devpath(device);
    if (!action || !syspath || !devpath)
        return;
    const auto event = m_paths.EventFor(action, syspath, devpath);
    if (!event)
        return;
    if (!event->arrival && m_pBackend)
        m_pBackend->NodeRemoved(event->path);
    m_sink(*event);
}

void CUdevHotplugSource::Run() {
    const int monitorFd = udev_monitor_get_fd(m_pMonitor);
    // Set when a round woken by the socket's error took no event: the error should have been
    // cleared by that round's receive, and another one straight after means it is not.
    bool errorTookNothing = false;
    for (;;) {
        pollfd fds[2] = {{monitorFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            SayEnded(std::strerror(errno));
            return;
        }
        if (fds[1].revents)
            return;
        const short revents = fds[0].revents;
        if (revents & (POLLHUP | POLLNVAL)) {
            SayEnded(revents & POLLNVAL ? "its socket is closed" : "its socket hung up");
            return;
        }
        // The socket reports an error when its queue overflowed in a burst of events (ENOBUFS):
        // those events are lost, the later ones arrive. The next receive returns the error and
        // clears it.
        if (!(revents & (POLLIN | POLLERR)))
            continue;
        bool tookAny = false;
        // The monitor's socket does not block: take every queued event.
        for (;;) {
            errno = 0;
            udev_device* device = udev_monitor_receive_device(m_pMonitor);
            if (!device)
                break;
            tookAny = true;
            Deliver(device);
            udev_device_unref(device);
        }
        if (revents & POLLERR && !tookAny) {
            if (errorTookNothing) {
                SayEnded(errno ? std::strerror(errno) : "its socket's error does not clear");
                return;
            }
            errorTookNothing = true;
        } else {
            errorTookNothing = false;
        }
    }
}
