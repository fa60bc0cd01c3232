// The Linux HID backend: hidraw nodes listed from sysfs, opened as non-blocking file
// descriptors, one report each way bounded with poll.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/linux/hidraw_sysfs.h"
#include "platform/mutex.h"

// Usage given to a node whose top-level collection could not be read: not 0, so the node
// is never taken for the ISP interface, while its device still counts as present.
inline constexpr uint16_t UNKNOWN_HID_USAGE = 0xFFFF;

// Handles are file descriptors. All members are thread-safe; one handle is used by one
// thread at a time.
//
// Order of opening: a hidraw node queues an input report only for the descriptors that are
// open when it arrives, so the read handle of an exchange must be opened before its report
// is written. CHidIO::OpenDevice opens Read before Write, which keeps that true.
class CHidrawBackend final : public IHidBackend {
public:
    // `sysfsRoot` and `devRoot` are the trees the nodes are found in and opened from; tests
    // point them at a fake tree.
    explicit CHidrawBackend(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");
    ~CHidrawBackend() override;
    CHidrawBackend(const CHidrawBackend&) = delete;
    CHidrawBackend& operator=(const CHidrawBackend&) = delete;

    // Nodes in node-number order. A node whose uevent cannot be read, or whose path would
    // be HID_MAX_PATH characters or longer, is left out. A node whose report descriptor
    // cannot be read or parsed is listed with usage page 0 and usage UNKNOWN_HID_USAGE. With
    // `only`, descriptors are read only for nodes with those ids, and only those are listed.
    // The node list is read afresh every time; what a node's files say is read once per node
    // (a node made again under the same name is another sysfs entry, and is read again).
    std::vector<HidInterfaceInfo> Enumerate(std::optional<UsbIds> only) override;

    // Opens <devRoot>/hidrawN named by the path's last field, read-only or write-only,
    // non-blocking. A node that has just arrived may exist before udev has granted access:
    // EACCES and ENOENT are retried for a short while (sleeping on Clock()).
    HidHandle Open(const std::string& path, HidAccess access) override;

    // Writes the report (report id first) within timeoutMs, as the caller sees it: the
    // kernel may block a hidraw write for its own USB bound (about 5 s) whatever the
    // descriptor's flags, so the backend's writer thread makes the write and the caller gets
    // Timeout at its bound; the write then ends in the background, and a Close of its handle
    // meanwhile takes effect when it has ended.
    HidResult Write(HidHandle h, std::span<const uint8_t> report, int timeoutMs) override;

    // Waits up to timeoutMs for one input report and stores it after a report id of 0 (see
    // the .cpp): bytes is the report's length plus one. Timeout when nothing arrived; Error
    // (with errno) when the device is gone, the handle is bad or the read returned nothing.
    HidResult Read(HidHandle h, std::span<uint8_t> buf, int timeoutMs) override;

    // Nothing to do: every transfer is bounded by its caller's wait (see Write).
    void Cancel(HidHandle h) override;
    void Close(HidHandle h) override;

    // The hot-plug monitor reports that the node of `path` was removed: the descriptor held
    // on it to keep the device running is released.
    void NodeRemoved(const std::string& path) EXCLUDES(m_mutex);

private:
    class CWriter;
    struct NodeFacts {
        ino_t entry = 0;  // inode of the node's class entry: sysfs gives a new node another
        HidUevent uevent;
        std::optional<HidNodeIds> ids;        // with the interface, once asked for
        std::optional<HidTopLevelUsage> top;  // once read and parsed
    };
    struct ListedNode {
        std::string name;
        ino_t entry;
    };

    std::vector<ListedNode> ListNodes() REQUIRES(m_listMutex);
    void HoldNode(const std::string& node, int fd) EXCLUDES(m_mutex);
    void ReleaseHeldLocked() REQUIRES(m_mutex);
    void ReleaseHeldUnlessListed(const std::vector<ListedNode>& nodes) EXCLUDES(m_mutex);
    // A transfer failed as on a device that is gone: the held descriptor goes if it hung up.
    void ReleaseHeldIfHungUp() EXCLUDES(m_mutex);
    CWriter& Writer();

    std::string m_sysfsRoot;
    std::string m_devRoot;

    CMutex m_listMutex;  // the class directory and the facts
    // <sysfsRoot>/class/hidraw, kept open and read from its start.
    int m_classDir GUARDED_BY(m_listMutex) = -1;
    std::map<std::string, NodeFacts> m_facts GUARDED_BY(m_listMutex);

    CMutex m_mutex;
    std::string m_heldNode GUARDED_BY(m_mutex);  // node of the last exchange, empty when none
    int m_heldFd GUARDED_BY(m_mutex) = -1;       // descriptor kept open on it

    std::once_flag m_writerOnce;
    std::unique_ptr<CWriter> m_writer;
};
