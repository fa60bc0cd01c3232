// orvik-devsim: the virtual bus's simulated keyboard served through the kernel's uhid, so the
// unmodified orvik-update finds it on hidraw and hears of it through real hot-plug events.
//
// Each interface of the running firmware is one uhid device (USB bus type; HID_PHYS ends in
// "/inputN" for the application's interfaces, so the hidraw backend reads the interface
// number from it; the loader's single interface has none). A restart removes every interface
// and, after the restart delay, creates the other firmware's. The device lives until SIGTERM
// or SIGINT; then it prints what its APROM and LDROM hold. With --state FILE the device outlives
// the process: its flash is written to FILE at every change and read back at the next start.
#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/sim_options.h"
#include "hid/sim/sim_device_model.h"
#include "online/sha256.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO_DEVICE = 1;
constexpr int EXIT_USAGE = 2;
// Upper bound for --restart-delay, in milliseconds, as checked by ParseInt.
constexpr int MAX_DELAY_MS = 60000;
// Size of the ISP interface's input and output reports. It matches the 64-byte reports of
// ReportDescriptor and caps each reply that Exchange hands to the kernel.
constexpr std::size_t ISP_REPORT_LEN = 64;

const char USAGE[] =
    "usage: orvik-devsim [--device KEY=VALUE,...] [--state FILE [--show]]\n"
    "                    [--restart-delay MS] [--silent-from N] [--uhid PATH]\n"
    "Serves one simulated keyboard through the kernel's uhid until SIGTERM or SIGINT, then\n"
    "prints the length and SHA-256 of what its APROM and LDROM hold.\n"
    "  --device KEYS        the keys of orvik-update's --simulate: vid, pid, family, mode,\n"
    "                       ldrom, version, fault, replug, seed, state, and eventlag (udevd\n"
    "                       is held stopped that long at every removal and arrival)\n"
    "  --state FILE         the device outlives the process in FILE (as state=FILE)\n"
    "  --show               print what the device in FILE holds, and serve nothing\n"
    "  --restart-delay MS   between removal and arrival at a restart (default 300)\n"
    "  --silent-from N      from the N-th exchange on, the device answers nothing\n"
    "  --uhid PATH          the uhid device (default /dev/uhid)\n";

struct DevsimOptions {
    SimDeviceConfig config;
    bool show = false;
    int eventLagMs = 0;
    // From the N-th report written to the ISP interface on, Exchange counts reports but answers
    // none.
    int silentFrom = 0;  // 0: never
    std::string uhidPath = "/dev/uhid";
};

// Accepts an optional "ms" suffix, then needs the whole rest to be a decimal in lo..hi. "300ms"
// gives 300. "ms" alone keeps its letters, because the suffix is only cut from longer text, so
// from_chars fails. On failure, value may still have been written.
bool ParseInt(std::string_view text, int lo, int hi, int& value) {
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms")
        text.remove_suffix(2);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= lo &&
           value <= hi;
}

// nullopt after printing the reason on standard error.
std::optional<DevsimOptions> ParseArgs(int argc, char** argv) {
    DevsimOptions o;
    std::string deviceKeys;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            std::exit(EXIT_OK);
        }
        if (arg == "--show") {
            o.show = true;
            continue;
        }
        // Every option except --show and --help takes the next argument as its value, so a
        // trailing option without one is a usage error.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "orvik-devsim: %s\n%s", arg.c_str(), USAGE);
            return std::nullopt;
        }
        const std::string value = argv[++i];
        bool ok = true;
        if (arg == "--device") {
            // --device text goes in front, so a --state key appended later comes after it. When
            // there is no --device, that leaves a leading comma, which is erased below.
            deviceKeys = value + deviceKeys;
        } else if (arg == "--state") {
            deviceKeys += ",state=" + value;
        } else if (arg == "--restart-delay") {
            ok = ParseInt(value, 0, MAX_DELAY_MS, o.config.reenumerationMs);
        } else if (arg == "--silent-from") {
            ok = ParseInt(value, 1, 1'000'000'000, o.silentFrom);
        } else if (arg == "--uhid") {
            o.uhidPath = value;
        } else {
            std::fprintf(stderr, "orvik-devsim: unknown option %s\n%s", arg.c_str(), USAGE);
            return std::nullopt;
        }
        if (!ok) {
            std::fprintf(stderr, "orvik-devsim: bad value '%s' for %s\n", value.c_str(),
                         arg.c_str());
            return std::nullopt;
        }
    }
    // The kernel sets the pace of every exchange here: a latency of the model's clock has
    // nothing to act on.
    for (std::string_view rest = deviceKeys; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        // Checks each comma-separated key on its own. With "seed=1,latency=5", the second piece
        // starts with "latency=" and is refused.
        if (rest.substr(0, std::min(comma, rest.size())).starts_with("latency=")) {
            std::fprintf(stderr, "orvik-devsim: --device: latency does not apply to uhid\n");
            return std::nullopt;
        }
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    if (deviceKeys.starts_with(","))
        deviceKeys.erase(0, 1);
    const SimulateParseResult parsed = ParseSimulateOptions(deviceKeys);
    if (!parsed.ok) {
        std::string error = parsed.error;
        if (error.starts_with("--simulate"))
            error.replace(0, 10, "--device");
        std::fprintf(stderr, "orvik-devsim: %s\n", error.c_str());
        return std::nullopt;
    }
    // --show only reads a stored device, so it needs a state file that already exists on disk.
    if (o.show && (parsed.options.stateFile.empty() ||
                   ::access(parsed.options.stateFile.c_str(), F_OK) != 0)) {
        std::fprintf(stderr, "orvik-devsim: --show needs the --state of a device made before\n");
        return std::nullopt;
    }
    // ResolveSimDevice builds a whole new config and would lose the --restart-delay value, so it
    // is saved here and put back after.
    const int restartDelay = o.config.reenumerationMs;
    o.config = ResolveSimDevice(parsed.options, std::nullopt);
    std::string error;
    if (!AttachSimState(parsed.options, o.config, error)) {
        error.replace(0, 10, "--device");
        std::fprintf(stderr, "orvik-devsim: %s\n", error.c_str());
        return std::nullopt;
    }
    o.config.reenumerationMs = restartDelay;
    o.config.name = "orvik-devsim";
    o.eventLagMs = parsed.options.eventDelayMs;
    return o;
}

// A report descriptor with one top-level collection of the interface's usage: 64-byte input
// and output reports without report ids for the ISP interface, an 8-byte input report for
// the others.
std::vector<uint8_t> ReportDescriptor(const SimInterface& iface) {
    // The usage page goes in as two bytes, low byte first. The usage is cut to its low byte.
    std::vector<uint8_t> d = {0x06,
                              static_cast<uint8_t>(iface.usagePage),
                              static_cast<uint8_t>(iface.usagePage >> 8),  // Usage Page
                              0x09,
                              static_cast<uint8_t>(iface.usage),  // Usage
                              0xA1,
                              0x01,  // Collection
                              0x15,
                              0x00,
                              0x26,
                              0xFF,
                              0x00,  // Logical 0..255
                              0x75,
                              0x08};  // Report Size 8
    if (iface.isp) {
        d.insert(d.end(), {0x09, 0x00, 0x95, 0x40, 0x81, 0x02,    // Input 64 bytes
                           0x09, 0x00, 0x95, 0x40, 0x91, 0x02});  // Output 64 bytes
    } else {
        d.insert(d.end(), {0x95, 0x08, 0x81, 0x03});  // Input 8 bytes (constant)
    }
    d.push_back(0xC0);  // End Collection
    return d;
}

// Retries only when a signal interrupts the write. A short write or any other error gives false
// and leaves errno for the caller's message.
bool WriteEvent(int fd, const uhid_event& ev) {
    for (;;) {
        const ssize_t n = ::write(fd, &ev, sizeof ev);
        if (n == static_cast<ssize_t>(sizeof ev))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

// Four upper-case hex digits each, e.g. vid 0x1234 and pid 0xAB give "1234:00AB".
std::string Hex4(UsbIds ids) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", ids.vid, ids.pid);
    return buf;
}

// Processes whose name says they are the udev daemon.
std::vector<pid_t> UdevdPids() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    // Only entries whose names parse as numbers are read. Their comm file holds the process name
    // followed by a newline, hence the newline in the compared names.
    while (const dirent* e = ::readdir(proc)) {
        pid_t pid = 0;
        const std::string_view name = e->d_name;
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc())
            continue;
        char comm[64] = {};
        const std::string path = "/proc/" + std::string(name) + "/comm";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t n = ::read(fd, comm, sizeof comm - 1);
        ::close(fd);
        const std::string_view c(comm, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (c == "systemd-udevd\n" || c == "udevd\n")
            pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

class CDevsim {
public:
    CDevsim(const DevsimOptions& options) : m_options(options), m_model(options.config) {}

    // Destroys any interfaces still present and sends SIGCONT to any udev daemon that HoldUdevd
    // stopped. This also covers the early returns of Run.
    ~CDevsim() {
        RemoveAll();
        ResumeUdevd();
    }

    // Opens uhid once to see whether the kernel has it. False after saying why.
    bool CheckUhid() const {
        const int fd = ::open(m_options.uhidPath.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        const int err = errno;
        // These errors are taken to mean that the kernel has no uhid at all, as opposed to a
        // permission or other failure.
        if (err == ENOENT || err == ENODEV || err == ENXIO) {
            std::fprintf(stderr,
                         "orvik-devsim: this kernel offers no uhid (%s: %s); load the uhid "
                         "module (modprobe uhid) or use a kernel built with it\n",
                         m_options.uhidPath.c_str(), std::strerror(err));
        } else {
            std::fprintf(stderr, "orvik-devsim: cannot open %s: %s\n", m_options.uhidPath.c_str(),
                         std::strerror(err));
        }
        return false;
    }

    // Waits on the signal descriptor and on one uhid descriptor per interface. The poll timeout is
    // the next due timer, or no timeout when none is set. A pending SIGTERM or SIGINT ends the
    // loop before any further event is handled. The device is then removed and udevd resumed
    // before the flash is printed.
    int Run(int signalFd) {
        if (!Arrive())
            return EXIT_NO_DEVICE;
        for (;;) {
            std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
            for (const Node& n : m_nodes)
                fds.push_back({n.fd, POLLIN, 0});
            const int ready = ::poll(fds.data(), fds.size(), MsToNextTimer());
            if (ready < 0 && errno != EINTR) {
                std::perror("orvik-devsim: poll");
                return EXIT_NO_DEVICE;
            }
            if (fds[0].revents & POLLIN)
                break;
            // Due timers run whether poll woke for an event or for a timeout. They can resume
            // udevd or create the interfaces of a pending arrival.
            RunDueTimers();
            // Events of nodes that a previous event removed are dropped with them.
            const std::vector<Node> polled = m_nodes;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                // HandleEvent can remove every interface and close its descriptor. Present checks
                // each descriptor against the live list before reading, and works on a copy so the
                // list can change during the loop.
                if ((fds[i + 1].revents & POLLIN) && Present(polled[i].fd) &&
                    !HandleEvent(polled[i]))
                    return EXIT_NO_DEVICE;
            }
        }
        RemoveAll();
        ResumeUdevd();
        PrintFlash();
        return EXIT_OK;
    }

private:
    // One live uhid device: its own open descriptor and the interface it presents.
    struct Node {
        int fd;
        SimInterface iface;
    };

    bool Present(int fd) const {
        return std::any_of(m_nodes.begin(), m_nodes.end(),
                           [fd](const Node& n) { return n.fd == fd; });
    }

    // Creates the running firmware's interfaces in their arrival order.
    bool Arrive() {
        // Back after a power cut: the chip starts from what its flash says.
        if (!m_model.Powered())
            m_model.PowerOn();
        // A firmware that cannot run gets no interfaces. It still counts as success, so Run keeps
        // serving signals and timers with no device present.
        if (!m_model.Runs()) {
            std::printf("silent: the %s it boots cannot run\n",
                        m_model.InLoader() ? "loader" : "application");
            std::fflush(stdout);
            return true;
        }
        // When eventlag is set, udevd is stopped before the kernel creates the devices, so their
        // announcements come late.
        HoldUdevd();
        const UsbIds ids = m_model.RunningIds();
        for (const SimInterface& iface : m_model.ArrivalOrder()) {
            // Each interface gets its own uhid descriptor, because one descriptor carries one
            // device.
            const int fd = ::open(m_options.uhidPath.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0) {
                std::fprintf(stderr, "orvik-devsim: cannot open %s: %s\n",
                             m_options.uhidPath.c_str(), std::strerror(errno));
                // Interfaces already created stay in m_nodes and are destroyed later by RemoveAll.
                return false;
            }
            uhid_event ev{};
            ev.type = UHID_CREATE2;
            uhid_create2_req& c = ev.u.create2;
            std::snprintf(reinterpret_cast<char*>(c.name), sizeof c.name, "orvik-devsim %s%s",
                          Hex4(ids).c_str(), iface.isp ? " ISP" : "");
            // The loader's phys has no "/inputN", so the hidraw backend finds no interface number
            // for it. The application's interfaces carry their number.
            if (m_model.InLoader()) {
                std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys, "orvik-devsim");
            } else {
                std::snprintf(reinterpret_cast<char*>(c.phys), sizeof c.phys,
                              "orvik-devsim/input%d", iface.number);
            }
            const std::vector<uint8_t> rd = ReportDescriptor(iface);
            std::copy(rd.begin(), rd.end(), c.rd_data);
            c.rd_size = static_cast<uint16_t>(rd.size());
            c.bus = 0x03;  // USB
            c.vendor = ids.vid;
            c.product = ids.pid;
            if (!WriteEvent(fd, ev)) {
                std::fprintf(stderr, "orvik-devsim: uhid refused the device: %s\n",
                             std::strerror(errno));
                ::close(fd);
                return false;
            }
            m_nodes.push_back({fd, iface});
        }
        std::printf("attached: %s %s, %zu interface%s\n",
                    m_model.InLoader() ? "loader" : "application", Hex4(ids).c_str(),
                    m_nodes.size(), m_nodes.size() == 1 ? "" : "s");
        std::fflush(stdout);
        return true;
    }

    // Does nothing when no interface exists, so udevd is not stopped without cause. A failed
    // UHID_DESTROY write is ignored, and the descriptor is closed either way.
    void RemoveAll() {
        if (m_nodes.empty())
            return;
        HoldUdevd();
        for (const Node& n : m_nodes) {
            uhid_event ev{};
            ev.type = UHID_DESTROY;
            WriteEvent(n.fd, ev);
            ::close(n.fd);
        }
        m_nodes.clear();
    }

    // The removal that a restart or an unplug makes, said on standard output.
    void Remove(const char* why) {
        RemoveAll();
        std::printf("removed: %s\n", why);
        std::fflush(stdout);
    }

    // Reads one uhid event. A read interrupted by a signal or with nothing ready is not an error.
    // End of file or any other failure ends Run with EXIT_NO_DEVICE.
    bool HandleEvent(const Node& node) {
        uhid_event ev{};
        const ssize_t n = ::read(node.fd, &ev, sizeof ev);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0) {
            std::fprintf(stderr, "orvik-devsim: uhid read failed: %s\n", std::strerror(errno));
            return false;
        }
        switch (ev.type) {
            case UHID_OUTPUT:
                // Only output reports written to the ISP interface reach the model. Output on
                // other interfaces, or of another report type, is read and dropped.
                if (node.iface.isp && ev.u.output.rtype == UHID_OUTPUT_REPORT)
                    return Exchange(node,
                                    std::span<const uint8_t>(ev.u.output.data, ev.u.output.size));
                return true;
            case UHID_GET_REPORT: {
                // No feature or input report is offered on request.
                uhid_event reply{};
                reply.type = UHID_GET_REPORT_REPLY;
                reply.u.get_report_reply.id = ev.u.get_report.id;
                // Each GET_REPORT and SET_REPORT request gets an answer with the same id and error
                // EIO, so the requester receives a failure rather than no reply.
                reply.u.get_report_reply.err = EIO;
                return WriteEvent(node.fd, reply);
            }
            case UHID_SET_REPORT: {
                uhid_event reply{};
                reply.type = UHID_SET_REPORT_REPLY;
                reply.u.set_report_reply.id = ev.u.set_report.id;
                reply.u.set_report_reply.err = EIO;
                return WriteEvent(node.fd, reply);
            }
            default:
                return true;  // start, stop, open, close
        }
    }

    // One report written to the ISP interface. Without report ids, the kernel hands over
    // what was written: report id 0 first.
    bool Exchange(const Node& node, std::span<const uint8_t> report) {
        if (report.empty())
            return true;
        // The first silentFrom-1 reports are exchanged. From then on, every report is counted and
        // ignored. With silentFrom 3, the third report makes m_nSeen 3 and prints the notice once;
        // the fourth makes it 4 and prints nothing.
        if (m_options.silentFrom > 0 && m_nSeen + 1 >= m_options.silentFrom) {
            if (++m_nSeen == m_options.silentFrom) {
                std::printf("silent: from exchange %d on\n", m_nSeen);
                std::fflush(stdout);
            }
            return true;
        }
        ++m_nSeen;
        const SimExchange ex = m_model.Exchange(report);
        // Dies as a process killed mid-programming would; the state is already written.
        if (ex.fault == SimFault::Kind::Kill)
            ::raise(SIGKILL);
        // A negative replugMs means the device never returns. Otherwise an arrival is scheduled. A
        // power cut also turns the model off, so the next Arrive powers it on from its flash.
        if (ex.fault == SimFault::Kind::Unplug || ex.fault == SimFault::Kind::PowerCut) {
            const int back = m_model.Config().replugMs;
            const bool cut = ex.fault == SimFault::Kind::PowerCut;
            Remove(back >= 0 ? (cut ? "power cut for a while" : "unplugged for a while")
                             : (cut ? "power cut" : "unplugged"));
            if (cut)
                m_model.PowerOff();
            if (back >= 0)
                m_arriveAt = SteadyClock::now() + std::chrono::milliseconds(back);
            return true;
        }
        if (!ex.reply.empty()) {
            // The input report goes without its report id, as the device sends it.
            uhid_event ev{};
            ev.type = UHID_INPUT2;
            // The model's reply starts with report id 0. That byte is dropped and at most 64 bytes
            // follow. A 65-byte reply sends 64 bytes; a 1-byte reply sends an empty report.
            const std::size_t len = std::min(ex.reply.size() - 1, ISP_REPORT_LEN);
            std::copy_n(ex.reply.begin() + 1, len, ev.u.input2.data);
            ev.u.input2.size = static_cast<uint16_t>(len);
            if (!WriteEvent(node.fd, ev)) {
                std::fprintf(stderr, "orvik-devsim: uhid refused a report: %s\n",
                             std::strerror(errno));
                return false;
            }
        }
        // The reply goes out before the restart removes the interfaces. The model switches
        // firmware only after the removal, so the next Arrive creates the other firmware's
        // interfaces after reenumerationMs.
        if (ex.bootSwitch != SimBootSwitch::None) {
            const bool toLoader = ex.bootSwitch == SimBootSwitch::ToLoader;
            Remove(toLoader ? "restart into the loader" : "restart into the application");
            m_model.SetInLoader(toLoader);
            m_arriveAt =
                SteadyClock::now() + std::chrono::milliseconds(m_model.Config().reenumerationMs);
        }
        return true;
    }

    // udevd stopped for the event lag: its announcements lag the kernel's changes.
    void HoldUdevd() {
        // Holding is off when eventLagMs is zero or below. The daemon's pids are looked up once
        // and then reused. Each hold stops them again and moves the resume time to now plus the
        // lag.
        if (m_options.eventLagMs <= 0)
            return;
        if (m_udevd.empty())
            m_udevd = UdevdPids();
        // The missing-daemon notice is printed at most once per process.
        if (m_udevd.empty() && !m_bToldNoUdevd) {
            m_bToldNoUdevd = true;
            std::fprintf(stderr,
                         "orvik-devsim: no udev daemon runs; eventlag has nothing to hold\n");
        }
        for (pid_t pid : m_udevd)
            ::kill(pid, SIGSTOP);
        m_resumeAt = SteadyClock::now() + std::chrono::milliseconds(m_options.eventLagMs);
    }

    // Continues each stopped daemon and clears the resume timer. Its pid list is kept for the next
    // hold.
    void ResumeUdevd() {
        for (pid_t pid : m_udevd)
            ::kill(pid, SIGCONT);
        m_resumeAt.reset();
    }

    // Returns the milliseconds until the earlier of the arrival and resume timers, or -1 when
    // neither is set, which poll takes as no timeout. Rounding up keeps poll from waking just
    // before a timer is due: 2.3 ms left gives 3. A time already past gives 0.
    int MsToNextTimer() const {
        std::optional<SteadyClock::time_point> next;
        for (const auto& t : {m_arriveAt, m_resumeAt})
            if (t && (!next || *t < *next))
                next = t;
        if (!next)
            return -1;
        const auto ms =
            std::chrono::ceil<std::chrono::milliseconds>(*next - SteadyClock::now()).count();
        return static_cast<int>(std::max<int64_t>(ms, 0));
    }

    void RunDueTimers() {
        const auto now = SteadyClock::now();
        // udevd is resumed first. An arrival due at the same moment then stops it again through
        // Arrive's HoldUdevd.
        if (m_resumeAt && *m_resumeAt <= now)
            ResumeUdevd();
        if (m_arriveAt && *m_arriveAt <= now) {
            // The timer is cleared before Arrive, so a failed arrival is not retried. Arrive's
            // result is not checked here.
            m_arriveAt.reset();
            Arrive();
        }
    }

public:
    // The APROM is taken up to ApromImageEnd, while the LDROM is taken whole. "(cannot run)"
    // appears only for a powered device whose running firmware cannot run.
    void PrintFlash() const {
        const std::vector<uint8_t> aprom = m_model.Aprom(m_model.ApromImageEnd());
        const std::vector<uint8_t>& ldrom = m_model.Ldrom();
        std::printf("running: %s %s%s\n", m_model.InLoader() ? "loader" : "application",
                    Hex4(m_model.RunningIds()).c_str(),
                    m_model.Powered() && !m_model.Runs() ? " (cannot run)" : "");
        std::printf("aprom: %zu bytes sha256 %s\n", aprom.size(), Sha256Hex(aprom).c_str());
        std::printf("ldrom: %zu bytes sha256 %s\n", ldrom.size(), Sha256Hex(ldrom).c_str());
        std::fflush(stdout);
    }

private:
    const DevsimOptions m_options;
    CSimDeviceModel m_model;
    // One entry per live uhid interface, in arrival order. The list is empty between a removal and
    // the next arrival.
    std::vector<Node> m_nodes;
    // Also counts the reports ignored once silentFrom is reached.
    int m_nSeen = 0;  // reports written to the ISP interface
    // When the interfaces of the running firmware should arrive again; unset when no arrival is
    // pending.
    std::optional<SteadyClock::time_point> m_arriveAt;
    // When stopped udev daemons are to be continued; set by each HoldUdevd.
    std::optional<SteadyClock::time_point> m_resumeAt;
    std::vector<pid_t> m_udevd;
    bool m_bToldNoUdevd = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::optional<DevsimOptions> options = ParseArgs(argc, argv);
    if (!options)
        return EXIT_USAGE;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    // SIGTERM and SIGINT are blocked and only read through signalFd. Instead of ending the
    // process, they end Run's loop, so the device is removed and its flash printed.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::perror("orvik-devsim: signalfd");
        return EXIT_NO_DEVICE;
    }
    CDevsim devsim(*options);
    // --show builds the model from the stored state and prints its flash, without opening uhid.
    if (options->show) {
        devsim.PrintFlash();
        return EXIT_OK;
    }
    if (!devsim.CheckUhid())
        return EXIT_NO_DEVICE;
    return devsim.Run(signalFd);
}
