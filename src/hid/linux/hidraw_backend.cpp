#include "hid/linux/hidraw_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "hid/clock.h"

// Keeping the device running between exchanges
// --------------------------------------------
// Every exchange enumerates, opens its own read and write descriptors and closes them, so
// a device that restarts under other ids is simply found again. But when the last
// descriptor of a USB HID node closes, the kernel stops polling the device's input
// endpoint, and the next open restarts it and sleeps 50 ms; reports the device sent in
// between are lost. So the backend holds one extra descriptor (a duplicate of the first one
// opened) on the node that the last exchange used. It is released as soon as that node is
// seen to go away (an exchange's transfer meets its device gone and the held descriptor hung
// up, the next enumeration does not list it, or the hot-plug monitor reports its removal),
// when an exchange uses another node, or with the backend. The open count of the node in
// use therefore never drops to 0 during a session, and a node that went away is not kept
// (the kernel would give the device's next nodes other numbers while it is held).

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

// Errors of a transfer on a device that has gone away.
bool GoneError(int error) {
    return error == ENODEV || error == EIO || error == EPIPE || error == ESHUTDOWN;
}

// Writes all of `data` before the deadline. The write is tried first: hidraw always polls
// writable and its write may block in the kernel whatever the descriptor's flags (the
// caller's bound is kept by the writer thread). Where a non-blocking write would block
// (EAGAIN) or went out in part, poll waits for room until the deadline.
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

// A counting semaphore on the futex: a post wakes a sleeper only when one sleeps, a wait
// sleeps only when nothing was posted, and neither spins. (libstdc++'s std::counting_semaphore
// yields in a loop before it sleeps: system calls, and time lost when the other core is busy.)
class CFutexSemaphore {
public:
    CFutexSemaphore() { ::sem_init(&m_sem, 0, 0); }
    ~CFutexSemaphore() { ::sem_destroy(&m_sem); }
    CFutexSemaphore(const CFutexSemaphore&) = delete;
    CFutexSemaphore& operator=(const CFutexSemaphore&) = delete;

    void Post() { ::sem_post(&m_sem); }
    void Wait() {
        while (::sem_wait(&m_sem) != 0 && errno == EINTR) {
        }
    }
    // False when the deadline came first.
    bool WaitUntil(SteadyClock::time_point deadline) {
        // steady_clock is CLOCK_MONOTONIC.
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch())
                .count();
        const timespec at{static_cast<time_t>(ns / 1'000'000'000),
                          static_cast<long>(ns % 1'000'000'000)};
        for (;;) {
            if (::sem_clockwait(&m_sem, CLOCK_MONOTONIC, &at) == 0)
                return true;
            if (errno != EINTR)
                return false;
        }
    }

private:
    sem_t m_sem;
};

}  // namespace

// The backend's one writer thread. A caller hands its write over and waits up to its bound;
// a write the kernel holds longer ends in the background, and the handle stays open until
// then (a Close meanwhile is carried out by the thread), so its number is never reused
// under the write. The hand-over is two semaphore posts and two waits: four futex calls
// when each side sleeps, whatever runs on the other core.
class CHidrawBackend::CWriter {
public:
    explicit CWriter(CHidrawBackend& owner) : m_owner(owner) {
        try {
            m_thread = std::thread(&CWriter::Run, this);
        } catch (const std::system_error&) {
            // Writes then fail with EAGAIN.
            return;
        }
        // A new thread may wait a whole scheduling period for its first turn on a busy
        // machine; that wait is the backend's start, not the first write's bound.
        m_started.Wait();
    }
    ~CWriter() {
        {
            CMutexLock lock(m_mutex);
            m_stop = true;
        }
        m_requests.Post();
        if (m_thread.joinable())
            m_thread.join();
    }
    CWriter(const CWriter&) = delete;
    CWriter& operator=(const CWriter&) = delete;

    HidResult Write(int fd, std::span<const uint8_t> report, SteadyClock::time_point deadline)
        EXCLUDES(m_mutex) {
        if (!m_thread.joinable())
            return {HidStatus::Error, 0, EAGAIN};
        auto job = std::make_shared<Job>();
        job->fd = fd;
        job->data.assign(report.begin(), report.end());
        job->deadline = deadline;
        {
            CMutexLock lock(m_mutex);
            m_jobs.push_back(job);
        }
        m_requests.Post();
        if (!job->done.WaitUntil(deadline)) {
            // Not begun: it never will be. Begun: it ends in the background.
            CMutexLock lock(m_mutex);
            std::erase(m_jobs, job);
            return {HidStatus::Timeout, 0, ETIMEDOUT};
        }
        CMutexLock lock(m_mutex);  // uncontended: the thread set the result under it
        return job->result;
    }

    // True when `fd` is being written: the thread closes it when the write has ended.
    bool CloseLater(int fd) EXCLUDES(m_mutex) {
        CMutexLock lock(m_mutex);
        if (fd != m_writing)
            return false;
        m_closeAfterWrite = true;
        return true;
    }

private:
    struct Job {
        int fd = -1;
        std::vector<uint8_t> data;
        SteadyClock::time_point deadline;
        HidResult result;  // set under the mutex before `done` is posted
        CFutexSemaphore done;
    };

    void Run() EXCLUDES(m_mutex) {
        ::pthread_setname_np(::pthread_self(), "hidraw-writer");
        m_started.Post();
        for (;;) {
            m_requests.Wait();
            std::shared_ptr<Job> job;
            {
                CMutexLock lock(m_mutex);
                if (m_stop)
                    return;
                if (m_jobs.empty())
                    continue;  // withdrawn at its bound
                job = m_jobs.front();
                m_jobs.pop_front();
                m_writing = job->fd;
            }
            const HidResult result = WriteBefore(job->fd, job->data, job->deadline);
            if (result.status == HidStatus::Error && GoneError(result.error))
                m_owner.ReleaseHeldIfHungUp();
            {
                CMutexLock lock(m_mutex);
                if (m_closeAfterWrite)
                    ::close(job->fd);
                m_closeAfterWrite = false;
                m_writing = -1;
                job->result = result;
            }
            job->done.Post();
        }
    }

    CHidrawBackend& m_owner;
    CMutex m_mutex;              // the queue and the write under way
    CFutexSemaphore m_started;   // the thread runs
    CFutexSemaphore m_requests;  // one per queued job, and one to stop
    std::deque<std::shared_ptr<Job>> m_jobs GUARDED_BY(m_mutex);
    int m_writing GUARDED_BY(m_mutex) = -1;  // descriptor of the write under way
    bool m_closeAfterWrite GUARDED_BY(m_mutex) = false;
    bool m_stop GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

CHidrawBackend::CHidrawBackend(std::string sysfsRoot, std::string devRoot)
    : m_sysfsRoot(std::move(sysfsRoot)), m_devRoot(std::move(devRoot)) {}

CHidrawBackend::~CHidrawBackend() {
    m_writer.reset();
    CMutexLock lock(m_mutex);
    ReleaseHeldLocked();
    if (m_classDir >= 0)
        ::close(m_classDir);
}

CHidrawBackend::CWriter& CHidrawBackend::Writer() {
    std::call_once(m_writerOnce, [this] { m_writer = std::make_unique<CWriter>(*this); });
    return *m_writer;
}

// The class directory stays open and is read again from its start: listing it costs a seek
// and the reads of its entries. Each entry's inode tells a node made again under an old name
// from the one whose facts are known.
std::vector<CHidrawBackend::ListedNode> CHidrawBackend::ListNodes() {
    std::vector<ListedNode> nodes;
    if (m_classDir < 0) {
        m_classDir =
            ::open((m_sysfsRoot + "/class/hidraw").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_classDir < 0)
            return nodes;
    }
    if (::lseek(m_classDir, 0, SEEK_SET) < 0) {
        ::close(m_classDir);
        m_classDir = -1;
        return nodes;
    }
    alignas(dirent64) char buf[16384];
    for (;;) {
        const ssize_t n = ::getdents64(m_classDir, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
            at += entry->d_reclen;
            if (IsHidrawNodeName(entry->d_name))
                nodes.push_back({entry->d_name, entry->d_ino});
        }
    }
    // A class directory made again (the hidraw module reloaded) is opened again next time.
    if (nodes.empty()) {
        ::close(m_classDir);
        m_classDir = -1;
    }
    std::sort(nodes.begin(), nodes.end(), [](const ListedNode& a, const ListedNode& b) {
        return HidrawNodeBefore(a.name, b.name);
    });
    return nodes;
}

std::vector<HidInterfaceInfo> CHidrawBackend::Enumerate(std::optional<UsbIds> only) {
    CMutexLock listLock(m_listMutex);
    const std::vector<ListedNode> nodes = ListNodes();
    ReleaseHeldUnlessListed(nodes);
    std::erase_if(m_facts, [&nodes](const auto& known) {
        return std::none_of(nodes.begin(), nodes.end(), [&known](const ListedNode& n) {
            return n.name == known.first && n.entry == known.second.entry;
        });
    });
    std::vector<HidInterfaceInfo> found;
    for (const ListedNode& node : nodes) {
        const std::string nodeDir = m_sysfsRoot + "/class/hidraw/" + node.name;
        auto known = m_facts.find(node.name);
        if (known == m_facts.end()) {
            const auto uevent = ReadHidUevent(nodeDir);
            if (!uevent)
                continue;  // not kept: it may be readable next time
            known = m_facts.emplace(node.name, NodeFacts{node.entry, *uevent, {}, {}}).first;
        }
        NodeFacts& facts = known->second;
        if (only && (only->vid != facts.uevent.vid || only->pid != facts.uevent.pid))
            continue;
        if (!facts.ids) {
            HidNodeIds ids;
            ids.vid = facts.uevent.vid;
            ids.pid = facts.uevent.pid;
            ReadNodeInterface(nodeDir, facts.uevent.phys, ids);
            facts.ids = ids;
        }
        // A node whose collection cannot be read still belongs to the device: it is listed
        // with a usage no ISP interface has, so the device counts as present but this node
        // is never opened.
        if (!facts.top) {
            if (const auto descriptor = ReadSysfsFile(nodeDir + "/device/report_descriptor"))
                facts.top = ParseTopLevelUsage(*descriptor);
        }
        const HidTopLevelUsage top = facts.top.value_or(HidTopLevelUsage{0, UNKNOWN_HID_USAGE});
        HidInterfaceInfo info;
        info.path = ComposeHidPath(*facts.ids, node.name);
        if (info.path.size() >= HID_MAX_PATH)
            continue;
        info.vid = facts.ids->vid;
        info.pid = facts.ids->pid;
        info.usagePage = top.usagePage;
        info.usage = top.usage;
        info.interfaceNumber = facts.ids->interfaceNumber;
        // Access can change at any time (udev grants it after the node appears), so it is
        // looked at afresh, on full listings only and for the product line's nodes only.
        if (!only && IsProductLineVid(info.vid)) {
            const std::string devPath = m_devRoot + "/" + node.name;
            info.accessDenied =
                ::faccessat(AT_FDCWD, devPath.c_str(), R_OK | W_OK, AT_EACCESS) != 0 &&
                errno == EACCES;
        }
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
    CWriter& writer = Writer();
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    return writer.Write(static_cast<int>(h), report, deadline);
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
        if (!(p.revents & POLLIN)) {
            ReleaseHeldIfHungUp();
            return {HidStatus::Error, 0, ENODEV};
        }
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
        const int error = errno;
        if (GoneError(error))
            ReleaseHeldIfHungUp();
        return {HidStatus::Error, 0, error};
    }
}

void CHidrawBackend::Cancel(HidHandle) {}

void CHidrawBackend::Close(HidHandle h) {
    if (h < 0)
        return;
    if (Writer().CloseLater(static_cast<int>(h)))
        return;
    ::close(static_cast<int>(h));
}

void CHidrawBackend::NodeRemoved(const std::string& path) {
    const auto node = NodeNameFromPath(path);
    if (!node)
        return;
    CMutexLock lock(m_mutex);
    if (*node == m_heldNode)
        ReleaseHeldLocked();
}

// While the backend holds a node open the kernel keeps its number, so a node of the same
// name is the same device: nothing to look at per exchange. A node that went away is
// released by the exchange that met it, the next enumeration, or the monitor.
void CHidrawBackend::HoldNode(const std::string& node, int fd) {
    CMutexLock lock(m_mutex);
    if (node == m_heldNode && m_heldFd >= 0)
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

void CHidrawBackend::ReleaseHeldUnlessListed(const std::vector<ListedNode>& nodes) {
    CMutexLock lock(m_mutex);
    if (m_heldFd < 0)
        return;
    if (std::none_of(nodes.begin(), nodes.end(), [this](const ListedNode& n) REQUIRES(m_mutex) {
            return n.name == m_heldNode;
        })) {
        ReleaseHeldLocked();
    }
}

void CHidrawBackend::ReleaseHeldIfHungUp() {
    CMutexLock lock(m_mutex);
    if (m_heldFd >= 0 && HungUp(m_heldFd))
        ReleaseHeldLocked();
}
