// The udev monitor: its life cycle, and (on request, as they reach the whole machine)
// events as udev broadcasts them reaching the sink with the composed path (and releasing
// the backend's descriptor on a removal).
#include "hid/linux/udev_hotplug.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_hid_tree.h"
#include "hid/hid_io.h"
#include "hid/linux/hidraw_backend.h"

namespace {

TEST(UdevHotplugSource, StartsOnceStopsAndStartsAgain) {
    CUdevHotplugSource source;
    ASSERT_TRUE(source.Start([](const HotplugEvent&) {}));
    EXPECT_FALSE(source.Start([](const HotplugEvent&) {})) << "delivery already runs";
    source.Stop();
    source.Stop();
    EXPECT_TRUE(source.Start([](const HotplugEvent&) {}));
}

TEST(UdevHotplugSource, WithoutAUdevDaemonHearsTheKernelAndSaysSoOnce) {
    fake::CFakeHidTree tree;
    const std::string control = tree.Dev() + "/udev-control";
    const struct {
        bool daemon;
        const char* source;
    } cases[] = {{true, "udev"}, {false, "kernel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        std::filesystem::remove(control);
        if (c.daemon)
            std::ofstream(control) << "";
        CUdevHotplugSource source(nullptr, tree.Sys(), control);
        testing::internal::CaptureStderr();
        const bool started = source.Start([](const HotplugEvent&) {});
        source.Stop();
        const bool again = source.Start([](const HotplugEvent&) {});
        source.Stop();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started && again);
        EXPECT_STREQ(source.EventSource(), c.source);
        if (c.daemon) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said, "orvik-update: no udev daemon runs (" + control +
                                " is missing): device arrivals and removals come from the kernel's "
                                "own events\n");
        }
    }
}

// Broadcasts a device event the way udev does after processing it: a header that the
// monitors' socket filters check (magic, subsystem hash) and the properties.
class CUdevBroadcaster {
public:
    CUdevBroadcaster() {
        m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    }
    ~CUdevBroadcaster() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // 0 when sent, else errno. `padding` bytes of an extra property make the event as large
    // as wanted.
    int Send(const std::string& action, const std::string& devpath, std::size_t padding = 0) {
        if (m_fd < 0)
            return errno;
        std::string props;
        for (const std::string& p :
             {"ACTION=" + action, "DEVPATH=" + devpath, std::string("SUBSYSTEM=hidraw"),
              "DEVNAME=/dev/" + devpath.substr(devpath.rfind('/') + 1), std::string("MAJOR=240"),
              std::string("MINOR=77"), "SEQNUM=" + std::to_string(++m_seq)}) {
            props += p;
            props.push_back('\0');
        }
        if (padding > 0) {
            props += "PADDING=" + std::string(padding, 'x');
            props.push_back('\0');
        }
        struct Header {
            char prefix[8];
            uint32_t magic;
            uint32_t headerSize;
            uint32_t propertiesOff;
            uint32_t propertiesLen;
            uint32_t subsystemHash;
            uint32_t devtypeHash;
            uint32_t tagBloomHi;
            uint32_t tagBloomLo;
        } header{};
        std::memcpy(header.prefix, "libudev", 8);
        header.magic = htonl(0xfeedcafe);
        header.headerSize = sizeof header;
        header.propertiesOff = sizeof header;
        header.propertiesLen = static_cast<uint32_t>(props.size());
        header.subsystemHash = htonl(Murmur2("hidraw"));
        std::vector<char> message(sizeof header + props.size());
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + sizeof header, props.data(), props.size());
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_groups = 2;  // udev's group (1 is the kernel's)
        if (::sendto(m_fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to) < 0) {
            return errno;
        }
        return 0;
    }

private:
    static uint32_t Murmur2(const std::string& s) {
        const uint32_t m = 0x5bd1e995;
        uint32_t h = static_cast<uint32_t>(s.size());
        std::size_t i = 0;
        for (; i + 4 <= s.size(); i += 4) {
            uint32_t k;
            std::memcpy(&k, s.data() + i, 4);
            k *= m;
            k ^= k >> 24;
            k *= m;
            h = (h * m) ^ k;
        }
        const auto* tail = reinterpret_cast<const unsigned char*>(s.data() + i);
        switch (s.size() - i) {
            case 3:
                h ^= static_cast<uint32_t>(tail[2]) << 16;
                [[fallthrough]];
            case 2:
                h ^= static_cast<uint32_t>(tail[1]) << 8;
                [[fallthrough]];
            case 1:
                h ^= tail[0];
                h *= m;
        }
        h ^= h >> 13;
        h *= m;
        h ^= h >> 15;
        return h;
    }
    int m_fd = -1;
    unsigned m_seq = 4000;
};

// These tests broadcast fake hidraw events to every udev listener of their network namespace,
// so they run only when asked for; scripts/test.sh runs them in a private namespace
// (unshare -n), where no other program hears them.
class UdevHotplugEvents : public ::testing::Test {
protected:
    void SetUp() override {
        const char* optIn = std::getenv("ORVIK_TEST_UDEV_BROADCAST");
        if (!optIn || std::string_view(optIn) != "1")
            GTEST_SKIP() << "broadcasts udev events to the whole machine; set "
                            "ORVIK_TEST_UDEV_BROADCAST=1 to run";
        SetHidBackend(&backend);
        ASSERT_TRUE(source.Start([this](const HotplugEvent& e) {
            std::lock_guard lock(mutex);
            delivered.push_back(e);
            arrived.notify_all();
        }));
    }
    void TearDown() override {
        source.Stop();
        SetHidBackend(nullptr);
    }
    // The events of one node (tests running at the same time broadcast their own), once
    // `count` of them were delivered; returns at once when they are there.
    std::vector<HotplugEvent> EventsOf(const std::string& node, std::size_t count) {
        return EventsOf(node, count, delivered);
    }
    // The same among the events that `from` (guarded by `mutex`) received.
    std::vector<HotplugEvent> EventsOf(const std::string& node, std::size_t count,
                                       const std::vector<HotplugEvent>& from) {
        std::vector<HotplugEvent> mine;
        std::unique_lock lock(mutex);
        arrived.wait_for(lock, std::chrono::seconds(5), [&] {
            mine.clear();
            for (const HotplugEvent& e : from) {
                if (e.path.ends_with("#" + node))
                    mine.push_back(e);
            }
            return mine.size() >= count;
        });
        return mine;
    }
    void SendOrSkip(const std::string& action, const std::string& devpath,
                    std::size_t padding = 0) {
        const int err = broadcaster.Send(action, devpath, padding);
        if (err == EPERM || err == EACCES)
            GTEST_SKIP() << "udev events cannot be broadcast here";
        ASSERT_EQ(err, 0) << std::strerror(err);
    }

    // The monitor hears udev's broadcasts when it believes a udev daemon runs.
    static std::string DaemonControl(const fake::CFakeHidTree& tree) {
        const std::string path = tree.Dev() + "/udev-control";
        std::ofstream(path) << "";
        return path;
    }

    fake::CFakeHidTree tree;
    CHidrawBackend backend{tree.Sys(), tree.Dev()};
    CUdevHotplugSource source{&backend, tree.Sys(), DaemonControl(tree)};
    CUdevBroadcaster broadcaster;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<HotplugEvent> delivered;
};

TEST_F(UdevHotplugEvents, RemovalOfTheNodeInUseReachesTheSinkAndReleasesItsDescriptor) {
    const std::string devpath = tree.Add({.name = "hidraw77", .pid = 0x1A02});
    {
        CHidIO io;
        ASSERT_EQ(io.OpenDevice(0x6C20, 0x1A02), 1);
        ASSERT_NE(io.m_hRead, INVALID_HID_HANDLE);
    }
    ASSERT_EQ(fake::OpenDescriptorsOn(tree.Dev() + "/hidraw77"), 1);

    SendOrSkip("remove", devpath);
    if (IsSkipped())
        return;
    const auto events = EventsOf("hidraw77", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].arrival);
    EXPECT_EQ(events[0].path, "HID#VID_6C20&PID_1A02&MI_01#hidraw77");
    EXPECT_EQ(fake::OpenDescriptorsOn(tree.Dev() + "/hidraw77"), 0);
}

TEST_F(UdevHotplugEvents, ArrivalIsComposedLikeTheEnumerationAndOtherActionsAreDropped) {
    // The event names a node under the real sysfs, which does not hold it: the path comes
    // from the devpath.
    const std::string devpath =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.1/0003:6C20:1A02.0F01/hidraw/hidraw78";
    SendOrSkip("change", devpath);
    if (IsSkipped())
        return;
    SendOrSkip("add", devpath);
    auto events = EventsOf("hidraw78", 1);
    ASSERT_EQ(events.size(), 1u) << "the change event is not delivered";
    EXPECT_TRUE(events[0].arrival);
    EXPECT_EQ(events[0].path, "HID#VID_6C20&PID_1A02&MI_01#hidraw78");
    SendOrSkip("remove", devpath);
    events = EventsOf("hidraw78", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].arrival);
    EXPECT_EQ(events[1].path, events[0].path);
}

// The calling thread pinned to the CPU it runs on (threads it starts meanwhile inherit that),
// where at real-time priority it holds off every ordinary thread.
class CCpuHold {
public:
    CCpuHold() {
        cpu_set_t one;
        CPU_ZERO(&one);
        const int cpu = ::sched_getcpu();
        if (cpu >= 0)
            CPU_SET(cpu, &one);
        m_pinned = cpu >= 0 && ::sched_getaffinity(0, sizeof m_all, &m_all) == 0 &&
                   ::sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~CCpuHold() {
        Release();
        if (m_pinned)
            ::sched_setaffinity(0, sizeof m_all, &m_all);
    }
    CCpuHold(const CCpuHold&) = delete;
    CCpuHold& operator=(const CCpuHold&) = delete;
    bool Pinned() const { return m_pinned; }
    // 0, else the error number.
    int Hold() {
        const sched_param lowestRealTime{.sched_priority = ::sched_get_priority_min(SCHED_FIFO)};
        return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &lowestRealTime);
    }
    void Release() {
        const sched_param none{};
        ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &none);
    }

private:
    cpu_set_t m_all;
    bool m_pinned = false;
};

// A burst larger than the monitor's queue (a hub full of devices, a reset storm) overflows it
// while the monitor's thread waits for the CPU: the kernel drops the events that do not fit
// and flags the socket with an error. The events after the burst must still arrive.
// The monitor's thread shares the test's CPU and cannot run while the test holds it; each
// event of the burst takes more than the whole queue of the least size, so exactly the first
// one is queued.
TEST_F(UdevHotplugEvents, ArrivalsAfterABurstThatOverflowedTheQueueStillArrive) {
    std::vector<HotplugEvent> heard;
    CCpuHold cpu;
    ASSERT_TRUE(cpu.Pinned());
    const int leastQueue = 1;  // the kernel raises it to its least
    CUdevHotplugSource burst(nullptr, tree.Sys(), DaemonControl(tree), leastQueue);
    ASSERT_TRUE(burst.Start([&](const HotplugEvent& e) {
        std::lock_guard lock(mutex);
        heard.push_back(e);
        arrived.notify_all();
    }));
    const std::string node =
        "/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.1/0003:6C20:1A02.0F01/hidraw/hidraw";
    const int held = cpu.Hold();
    if (held == 0) {
        SendOrSkip("add", node + "80", 4000);
        SendOrSkip("add", node + "81", 4000);
    }
    cpu.Release();
    if (held == EPERM)
        GTEST_SKIP() << "a real-time priority, which holds the monitor off during the burst, is "
                        "not allowed here";
    ASSERT_EQ(held, 0) << std::strerror(held);
    if (IsSkipped())
        return;

    ASSERT_EQ(EventsOf("hidraw80", 1, heard).size(), 1u)
        << "the monitor ended when its queue overflowed";
    // Taking the queued event emptied the queue: it takes events again.
    SendOrSkip("add", node + "82");
    ASSERT_EQ(EventsOf("hidraw82", 1, heard).size(), 1u);
    EXPECT_TRUE(EventsOf("hidraw81", 0, heard).empty())
        << "the burst did not overflow the queue: the test shows nothing";
}

}  // namespace
