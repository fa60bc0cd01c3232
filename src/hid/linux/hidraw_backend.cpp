#include "hid/linux/hidraw_backend.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hid/clock.h"
#include "hid/linux/hidraw_sysfs.h"

// Keeping the device running between exchanges
// --------------------------------------------
// Every exchange enumerates, opens its own read and write descriptors and closes them, so
// a device that restarts under other ids is simply found again. But when the last
// descriptor of a USB HID node closes, the kernel stops polling the device's input
// endpoint, and the next open restarts it and sleeps 50 ms; reports the device sent in
// between are lost. So the backend holds one extra descriptor (a duplicate of the first one
// opened) on the node that the last exchange used. It is released when that node goes away
// (the next enumeration does not list it or finds it hung up, or the hot-plug monitor
// reports its removal), when an exchange uses another node, or with the backend. The
// open count of the node in use therefore never drops to 0 during a session.

namespace {

using SteadyClock = std::chrono::steady_clock;

// A node that has just arrived exists before udev has applied its access rules.
constexpr int64_t OPEN_RETRY_MS = 300;
constexpr int64_t OPEN_RETRY_STEP_MS = 20;

int MsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
}

// True when poll says the descriptor's device is gone (or the descriptor is bad).
bool HungUp(int fd) {
    pollfd p{fd, 0, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

// Writes all of `data` before the deadline. The write is tried first: hidraw always polls
// writable and its write may block in the kernel whatever the descriptor's flags (the
// caller's bound is kept by running this on a helper thread). Where a non-blocking write
// would block (EAGAIN) or went out in part, poll waits for room until the deadline.
HidResult WriteBefore(int fd, std::span<const uint8_t> data, SteadyClock::time_point deadline) {
    std::size_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            if (written == data.size())
                return {HidStatus::Ok, written, 0};
        } else if (n == 0) {
            return {HidStatus::Error, written, EIO};
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return {HidStatus::Error, written, errno};  // ENODEV or EIO: the device is gone
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {HidStatus::Error, written, errno};
        if (ready == 0)
            return {HidStatus::Timeout, written, ETIMEDOUT};
        if (p.revents & POLLNVAL)
            return {HidStatus::Error, written, EBADF};
        if (p.revents & (POLLERR | POLLHUP))
            return {HidStatus::Error, written, ENODEV};
    }
}

// One write handed to a helper thread; shared so the thread may outlive the caller's wait.
struct WriteJob {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    HidResult result;
};

}  // namespace

CHidrawBackend::CHidrawBackend(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)) {}

CHidrawBackend::~CHidrawBackend() {
    std::lock_guard lock(m_mutex);
    ReleaseHeldLocked();
}

std::vector<HidInterfaceInfo> CHidrawBackend::Enumerate(std::optional<UsbIds> only) {
    const std::vector<std::string> nodes = ListHidrawNodes(m_sysfsRoot);
    ReleaseHeldUnlessListed(nodes);
    std::vector<HidInterfaceInfo> found;
    for (const std::string& node : nodes) {
        const std::string nodeDir = m_sysfsRoot + "/class/hidraw/" + node;
        const auto ids = ReadNodeIds(nodeDir, only);
        if (!ids)
            continue;
        // A node whose collection cannot be read still belongs to the device: it is listed
        // with a usage no ISP interface has, so the device counts as present but this node
        // is never opened.
        HidTopLevelUsage top{0, UNKNOWN_HID_USAGE};
        if (const auto descriptor = ReadSysfsFile(nodeDir + "/device/report_descriptor")) {
            if (const auto parsed = ParseTopLevelUsage(*descriptor))
                top = *parsed;
        }
        HidInterfaceInfo info;
        info.path = ComposeHidPath(*ids, node);
        if (info.path.size() >= HID_MAX_PATH)
            continue;
        info.vid = ids->vid;
        info.pid = ids->pid;
        info.usagePage = top.usagePage;
        info.usage = top.usage;
        info.interfaceNumber = ids->interfaceNumber;
        found.push_back(std::move(info));
    }
    return found;
}

HidHandle CHidrawBackend::Open(const std::string& path, HidAccess access) {
    const auto node = NodeNameFromPath(path);
    if (!node)
        return INVALID_HID_HANDLE;
    const std::string devPath = m_devRoot + "/" + *node;
    const int flags = (access == HidAccess::Read ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC;
    const int64_t start = Clock().NowMs();
    int fd = -1;
    for (;;) {
        fd = ::open(devPath.c_str(), flags);
        if (fd >= 0)
            break;
        const int err = errno;
        if (err == EINTR)
            continue;
        if ((err != EACCES && err != ENOENT) || Clock().NowMs() - start >= OPEN_RETRY_MS) {
            return INVALID_HID_HANDLE;
        }
        Clock().SleepMs(OPEN_RETRY_STEP_MS);
    }
    HoldNode(*node, fd);
    return fd;
}

HidResult CHidrawBackend::Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) {
    if (h < 0)
        return {HidStatus::Error, 0, EBADF};
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    // The helper writes through its own duplicate so that the caller may close the handle
    // (and its number be reused) while a timed-out write is still in the kernel.
    const int fd = ::fcntl(static_cast<int>(h), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return {HidStatus::Error, 0, errno};
    auto job = std::make_shared<WriteJob>();
    try {
        std::thread([job, fd, data = std::vector<uint8_t>(report.begin(), report.end()), deadline] {
            const HidResult r = WriteBefore(fd, data, deadline);
            ::close(fd);
            std::lock_guard lock(job->mutex);
            job->result = r;
            job->finished = true;
            job->done.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        ::close(fd);
        return {HidStatus::Error, 0, e.code().value()};
    }
    std::unique_lock lock(job->mutex);
    if (!job->done.wait_until(lock, deadline, [&] { return job->finished; })) {
        return {HidStatus::Timeout, 0, ETIMEDOUT};
    }
    return job->result;
}

HidResult CHidrawBackend::Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) {
    if (h < 0)
        return {HidStatus::Error, 0, EBADF};
    if (buf.size() < 2)
        return {HidStatus::Error, 0, EINVAL};
    const int fd = static_cast<int>(h);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return {HidStatus::Error, 0, errno};
        if (ready == 0)
            return {HidStatus::Timeout, 0, ETIMEDOUT};
        if (p.revents & POLLNVAL)
            return {HidStatus::Error, 0, EBADF};
        // A report queued before the device went away is still delivered first.
        if (!(p.revents & POLLIN))
            return {HidStatus::Error, 0, ENODEV};
        // hidraw hands over the input reports of a device without report ids as they came,
        // without a report id byte, while the transport's buffer starts with the report id.
        // The ISP interface uses no report ids (it is written with report id 0), so the
        // report goes after a report id of 0.
        const ssize_t n = ::read(fd, buf.data() + 1, buf.size() - 1);
        if (n > 0) {
            buf[0] = 0;
            return {HidStatus::Ok, static_cast<std::size_t>(n) + 1, 0};
        }
        if (n == 0)
            return {HidStatus::Error, 0, EIO};
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            continue;
        return {HidStatus::Error, 0, errno};
    }
}

void CHidrawBackend::Cancel(HidHandle) {}

void CHidrawBackend::Close(HidHandle h) {
    if (h < 0)
        return;
    ::close(static_cast<int>(h));
}

void CHidrawBackend::NodeRemoved(const std::string& path) {
    const auto node = NodeNameFromPath(path);
    if (!node)
        return;
    std::lock_guard lock(m_mutex);
    if (*node == m_heldNode)
        ReleaseHeldLocked();
}

void CHidrawBackend::HoldNode(const std::string& node, int fd) {
    std::lock_guard lock(m_mutex);
    if (node == m_heldNode && !HungUp(m_heldFd))
        return;
    ReleaseHeldLocked();
    m_heldFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m_heldFd >= 0)
        m_heldNode = node;
}

void CHidrawBackend::ReleaseHeldLocked() {
    if (m_heldFd >= 0)
        ::close(m_heldFd);
    m_heldFd = -1;
    m_heldNode.clear();
}

void CHidrawBackend::ReleaseHeldUnlessListed(const std::vector<std::string>& nodes) {
    std::lock_guard lock(m_mutex);
    if (m_heldFd < 0)
        return;
    if (std::find(nodes.begin(), nodes.end(), m_heldNode) == nodes.end() || HungUp(m_heldFd)) {
        ReleaseHeldLocked();
    }
}
