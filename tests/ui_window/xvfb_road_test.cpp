// The program as its user meets it: orvik-update started from the command line with an update
// file on the virtual bus opens its window on a virtual X display (Xvfb, started here), carries
// the update through to its automatic close, and leaves pictures of the screen at "Ready to
// update!", at half the programming and at the version display in this test's output folder
// (ORVIK_WINDOW_SHOTS). The pictures are checked at the places the window's layout fixes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "face_cases/shots_index.h"

#include <QColor>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The display's size, and where the window's formula puts it there (no window manager, so
// the work area is the whole screen).
constexpr int SCREEN_W = 1280, SCREEN_H = 800;
constexpr int WIN_X = SCREEN_W / 2 - 461 / 2, WIN_Y = SCREEN_H / 2 - 249 / 2;

std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const fs::path& cwd, int keepFd = -1) {
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    for (const auto& [name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        _exit(126);
    if (keepFd >= 0)
        fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

// The exit status, or nullopt when the process is still running after timeoutSeconds (it is
// then killed).
std::optional<int> WaitExit(pid_t pid, int timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// An X server of our own on a display number it picks itself, with a white root window so
// that the window's black face stands out.
class VirtualDisplay {
public:
    bool Start(const std::string& xvfb) {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        m_pid = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                       std::to_string(SCREEN_W) + "x" + std::to_string(SCREEN_H) + "x24", "-wr",
                       "-nolisten", "tcp"},
                      {}, {}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        m_display = ":" + number;
        return !number.empty();
    }
    ~VirtualDisplay() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            WaitExit(m_pid, 10);
        }
    }
    const std::string& Name() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Pixel of the window's face at client (x, y).
QColor At(const QImage& screen, int x, int y) {
    return screen.pixelColor(WIN_X + x, WIN_Y + y);
}

int CountInWindow(const QImage& screen, int x, int y, int w, int h, QColor c) {
    int n = 0;
    for (int yy = y; yy < y + h; ++yy)
        for (int xx = x; xx < x + w; ++xx)
            n += At(screen, xx, yy) == c;
    return n;
}

const QColor ROYAL_BLUE(65, 105, 225);
const QColor BAR_BLUE(31, 78, 127);

void ExpectWindowAtItsPlace(const QImage& screen) {
    ASSERT_EQ(screen.size(), QSize(SCREEN_W, SCREEN_H));
    // Inside each edge the black face, outside it the white root window.
    const QColor white(Qt::white), black(Qt::black);
    EXPECT_EQ(At(screen, 0, 200), black);
    EXPECT_EQ(At(screen, -1, 200), white);
    EXPECT_EQ(At(screen, 460, 200), black);
    EXPECT_EQ(At(screen, 461, 200), white);
    EXPECT_EQ(At(screen, 100, 0), black);
    EXPECT_EQ(At(screen, 100, -1), white);
    EXPECT_EQ(At(screen, 100, 248), black);
    EXPECT_EQ(At(screen, 100, 249), white);
}

// Starts the program on the demonstration file with the simulated device's `simulate` keys,
// on `display`; its pictures go to `out`/shots.
pid_t StartOnDisplay(const VirtualDisplay& display, const fs::path& out,
                     const std::string& simulate, const std::vector<std::string>& options = {}) {
    fs::remove_all(out);
    fs::create_directories(out / "runtime");
    fs::permissions(out / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The version text comes from the file's name, so the program is started beside it.
    fs::copy_file(ORVIK_DEMO_SUF, out / "K61_0105_demo.suf");
    std::vector<std::string> args = {ORVIK_UPDATE_BIN, "--simulate=" + simulate, "--fast"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("K61_0105_demo.suf");
    return Spawn(args,
                 {{"DISPLAY", display.Name()},
                  {"WAYLAND_DISPLAY", ""},
                  {"QT_QPA_PLATFORM", "xcb"},
                  {"XDG_RUNTIME_DIR", (out / "runtime").string()},
                  {"ORVIK_WINDOW_SHOTS", (out / "shots").string()}},
                 out);
}

TEST(WindowOnVirtualDisplay, CarriesAnUpdateFromTheCommandLineToItsAutomaticClose) {
    const std::optional<std::string> xvfb = FindProgram("Xvfb");
    if (!xvfb)
        GTEST_SKIP() << "Xvfb is not installed (scripts/ensure-deps.sh installs xvfb)";
    VirtualDisplay display;
    ASSERT_TRUE(display.Start(*xvfb));

    const fs::path out = fs::path(ORVIK_TEST_OUTPUT_DIR) / "window_road";
    const pid_t pid = StartOnDisplay(display, out, "latency=0ms");
    const std::optional<int> status = WaitExit(pid, 120);
    ASSERT_TRUE(status.has_value()) << "the window did not close by itself";
    EXPECT_EQ(*status, 0) << "exit status";

    const std::vector<Shot> shots = ReadShots((out / "shots" / "shots.txt").string());
    const Shot* ready =
        FindShot(shots, [](const Shot& s) { return s.status == "Ready to update!"; });
    const Shot* half = FindShot(shots, [](const Shot& s) { return s.progress == 50; });
    const Shot* version =
        FindShot(shots, [](const Shot& s) { return s.status == "Orvik K61 Wired (Ver 1.05)"; });
    ASSERT_TRUE(ready && half && version) << shots.size() << " pictures";

    {
        SCOPED_TRACE("Ready to update!");
        const QImage screen = QImage(QString::fromStdString((out / "shots" / ready->file).string()))
                                  .convertToFormat(QImage::Format_RGB32);
        ExpectWindowAtItsPlace(screen);
        EXPECT_GT(CountInWindow(screen, 38, 82, 385, 28, ROYAL_BLUE), 40);  // the status line
        EXPECT_GT(CountInWindow(screen, 296, 9, 100, 18, QColor(Qt::white)), 20);  // 01.05
        EXPECT_EQ(CountInWindow(screen, 38, 116, 385, 1, BAR_BLUE), 0);  // nothing done yet
    }
    {
        SCOPED_TRACE("half the programming");
        const QImage screen = QImage(QString::fromStdString((out / "shots" / half->file).string()))
                                  .convertToFormat(QImage::Format_RGB32);
        ExpectWindowAtItsPlace(screen);
        // Along the bar's top row: dark blue up to half of its 385 pixels, then white.
        EXPECT_EQ(At(screen, 38, 116), BAR_BLUE);
        EXPECT_EQ(At(screen, 38 + 191, 116), BAR_BLUE);
        EXPECT_EQ(At(screen, 38 + 192, 116), QColor(Qt::white));
        EXPECT_EQ(At(screen, 422, 116), QColor(Qt::white));
        EXPECT_EQ(At(screen, 423, 116), QColor(Qt::black));
    }
    {
        SCOPED_TRACE("version display");
        const QImage screen =
            QImage(QString::fromStdString((out / "shots" / version->file).string()))
                .convertToFormat(QImage::Format_RGB32);
        ExpectWindowAtItsPlace(screen);
        EXPECT_GT(CountInWindow(screen, 38, 82, 385, 28, ROYAL_BLUE), 40);
        // Left of the status line, above where the information line may start.
        EXPECT_EQ(CountInWindow(screen, 0, 82, 38, 10, ROYAL_BLUE), 0);
    }
}

TEST(WindowOnVirtualDisplay, WithoutADisplayItSaysSoInOneLineAndExits2) {
    const fs::path out = fs::path(ORVIK_TEST_OUTPUT_DIR) / "no_display";
    fs::create_directories(out);
    const fs::path err = out / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(ORVIK_UPDATE_BIN, ORVIK_UPDATE_BIN, "--simulate", ORVIK_DEMO_SUF, nullptr);
        _exit(127);
    }
    EXPECT_EQ(WaitExit(pid, 30), 2);
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "orvik-update: no display to open the window on; --cli runs the console\n");
}

// ---- Faults: each road ends where the user can go on ----

class FaultOnVirtualDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        const std::optional<std::string> xvfb = FindProgram("Xvfb");
        if (!xvfb)
            GTEST_SKIP() << "Xvfb is not installed (scripts/ensure-deps.sh installs xvfb)";
        ASSERT_TRUE(m_display.Start(*xvfb));
    }
    // The program with the simulated device's `simulate` keys; pictures in folder `name`.
    pid_t Start(const std::string& name, const std::string& simulate,
                const std::vector<std::string>& options = {}) {
        m_out = fs::path(ORVIK_TEST_OUTPUT_DIR) / name;
        return StartOnDisplay(m_display, m_out,
                              simulate.empty() ? "latency=0ms" : "latency=0ms," + simulate,
                              options);
    }
    // The picture taken the `nth` time the status became `status`, waiting up to 60 s for it.
    // With `answerBoxes`, Enter answers whatever box is up meanwhile, as a user would.
    std::optional<QImage> WaitForShot(const std::string& status, bool answerBoxes = false,
                                      int nth = 1) {
        const std::optional<std::string> xdotool = FindProgram("xdotool");
        for (int i = 0; i < 3000; ++i) {
            if (answerBoxes && xdotool && i % 25 == 0)
                Xdotool({"key", "Return"});
            int seen = 0;
            for (const Shot& s : ReadShots((m_out / "shots" / "shots.txt").string())) {
                if (s.status == status && ++seen == nth)
                    return QImage(QString::fromStdString((m_out / "shots" / s.file).string()))
                        .convertToFormat(QImage::Format_RGB32);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    // Runs xdotool on the display as a user's hand; its exit status.
    std::optional<int> Xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> all = {*FindProgram("xdotool")};
        all.insert(all.end(), args.begin(), args.end());
        return WaitExit(Spawn(all, {{"DISPLAY", m_display.Name()}}, {}), 10);
    }
    // The program's windows on the screen (the main window, and each box over it).
    int WindowsShown() {
        const fs::path list = m_out / "windows.txt";
        std::vector<std::string> args = {*FindProgram("xdotool"), "search", "--onlyvisible",
                                         "--name", "^Orvik Firmware Update$"};
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            setenv("DISPLAY", m_display.Name().c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        WaitExit(pid, 10);
        std::ifstream in(list);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += !line.empty();
        return n;
    }
    // The screen as it is now, saved as `name` in the test's folder (nullopt without
    // ImageMagick's import).
    std::optional<QImage> Screen(const std::string& name) {
        const std::optional<std::string> import = FindProgram("import");
        if (!import)
            return std::nullopt;
        const fs::path file = m_out / name;
        WaitExit(Spawn({*import, "-display", m_display.Name(), "-window", "root", file.string()},
                       {}, {}),
                 30);
        QImage screen(QString::fromStdString(file.string()));
        if (screen.isNull())
            return std::nullopt;
        return screen.convertToFormat(QImage::Format_RGB32);
    }
    // Still running after `ms` of real time (the program's own timers run on virtual time, so
    // a wait it would end by itself ends long before).
    static bool StillRunningAfter(pid_t pid, int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        int status = 0;
        return waitpid(pid, &status, WNOHANG) == 0;
    }

    VirtualDisplay m_display;
    fs::path m_out;
};

TEST_F(FaultOnVirtualDisplay, DeviceUnpluggedAtItsRestartFinishesTheRoadWhenItReturns) {
    // 882: the restart command of the demonstration file's road.
    const pid_t pid = Start("fault_restart_unplugged", "fault=unplug@882,replug=25000ms");
    const std::optional<int> status = WaitExit(pid, 120);
    ASSERT_TRUE(status.has_value()) << "the window did not close by itself";
    EXPECT_EQ(*status, 0);

    const std::optional<QImage> notice = WaitForShot(
        "The device did not restart. Unplug it and plug it in again to resume the update.");
    ASSERT_TRUE(notice);
    // The advice is whole inside the status line: nothing on its last row.
    EXPECT_GT(CountInWindow(*notice, 38, 82, 385, 27, ROYAL_BLUE), 40);
    EXPECT_EQ(CountInWindow(*notice, 38, 109, 385, 1, ROYAL_BLUE), 0);

    const std::optional<QImage> version = WaitForShot("Orvik K61 Wired (Ver 1.05)");
    ASSERT_TRUE(version);
    ExpectWindowAtItsPlace(*version);
    // The written image was not written again: no second "Ready to update!" after the notice.
    const std::vector<Shot> shots = ReadShots((m_out / "shots" / "shots.txt").string());
    int readies = 0;
    for (const Shot& s : shots)
        readies += s.status == "Ready to update!";
    EXPECT_EQ(readies, 1);
}

struct DeadEnd {
    const char* name;
    const char* simulate;
    const char* status;
};

TEST_F(FaultOnVirtualDisplay, FailureWithoutTheDeviceSaysWhatToDoWithAnEmptyBarAndTheButton) {
    const DeadEnd cases[] = {
        {"fault_noreply", "fault=noreply@500",
         "The update failed. Unplug the device and plug it in again to retry, or click UPDATE."},
        {"fault_unplug", "fault=unplug@500",
         "The device was disconnected. Plug it in again and the update resumes."},
    };
    if (!FindProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/ensure-deps.sh installs it)";
    for (const DeadEnd& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t pid = Start(c.name, c.simulate);
        // The failure's boxes are answered; then the window waits for the user.
        const std::optional<QImage> screen = WaitForShot(c.status, true);
        kill(pid, SIGTERM);
        WaitExit(pid, 10);
        ASSERT_TRUE(screen);
        ExpectWindowAtItsPlace(*screen);
        EXPECT_GT(CountInWindow(*screen, 38, 82, 385, 28, ROYAL_BLUE), 40);
        EXPECT_EQ(CountInWindow(*screen, 38, 116, 385, 1, BAR_BLUE), 0);  // no stale progress
        // The update button is back: its face is not the black background.
        EXPECT_LT(CountInWindow(*screen, 187, 165, 88, 35, QColor(Qt::black)), 88 * 35 / 2);
    }
}

// ---- The update held by a user's box ----

TEST_F(FaultOnVirtualDisplay, LoaderBackWhileTheFailuresBoxIsOpenStartsAgainOnceItIsAnswered) {
    if (!FindProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/ensure-deps.sh installs it)";
    // 500: a write of the demonstration file's session. The failed write waits out its 2 s
    // bound, then its box opens; the loader is back 3 s after it left, under the box.
    const pid_t pid = Start("fault_box_open", "fault=unplug@500,replug=3000ms");

    // Nobody answers the failure's box: the loader comes back meanwhile ...
    const std::optional<QImage> ready = WaitForShot("Ready to update!", false, 2);
    ASSERT_TRUE(ready) << "the loader's return was not announced under the open box";
    EXPECT_EQ(WindowsShown(), 2) << "the window and its box";
    // ... and its START, five seconds on the program's clock, comes and goes.
    ASSERT_TRUE(StillRunningAfter(pid, 500));
    EXPECT_EQ(WindowsShown(), 2);
    if (const std::optional<QImage> screen = Screen("box_open_after_start.png")) {
        ExpectWindowAtItsPlace(*screen);
        EXPECT_GT(CountInWindow(*screen, 38, 82, 385, 28, ROYAL_BLUE), 40);
        // The box over the face, where the face alone is black.
        const QColor box = At(*screen, 230, 84);
        EXPECT_TRUE(box != QColor(Qt::black) && box != ROYAL_BLUE) << box.name().toStdString();
    }

    // Answered, the box lets the update start again; it completes and the window closes.
    const std::optional<QImage> version = WaitForShot("Orvik K61 Wired (Ver 1.05)", true);
    ASSERT_TRUE(version);
    ExpectWindowAtItsPlace(*version);
    const std::optional<int> status = WaitExit(pid, 60);
    ASSERT_TRUE(status.has_value()) << "the window did not close by itself";
    EXPECT_EQ(*status, 0);
    // The second session ran: after the second "Ready to update!" the bar passed half way
    // and the update completed, once.
    const std::vector<Shot> shots = ReadShots((m_out / "shots" / "shots.txt").string());
    int readies = 0, halfAfterReturn = 0, completedAfterReturn = 0;
    for (const Shot& s : shots) {
        readies += s.status == "Ready to update!";
        halfAfterReturn += readies == 2 && s.progress == 50;
        completedAfterReturn += readies == 2 && s.status == "Firmware update completed.";
    }
    EXPECT_EQ(readies, 2);
    EXPECT_EQ(halfAfterReturn, 1);
    EXPECT_EQ(completedAfterReturn, 1);
}

// The report trace through a pipe that the test reads: once the test stops reading, the
// device worker stops at its next report when the pipe is full, while the window goes on.
// So the update waits exactly as long as the test wants, in any amount of real time.
class TraceValve {
public:
    TraceValve(const fs::path& path, int holdAfterLines) : m_holdAt(holdAfterLines) {
        fs::remove(path);
        if (mkfifo(path.c_str(), 0600) != 0)
            return;
        // Read and write: no end of file before the program opens its end.
        m_fd = open(path.c_str(), O_RDWR);
        if (m_fd >= 0)
            m_thread = std::thread([this] { Run(); });
    }
    ~TraceValve() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    bool Ok() const { return m_fd >= 0; }
    bool Holding() const { return m_lines >= m_holdAt && !m_released; }
    void Release() { m_released = true; }

private:
    void Run() {
        while (!m_stop) {
            if (Holding()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            char buf[512];
            const ssize_t n = read(m_fd, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                m_lines += buf[i] == '\n';
        }
    }
    const int m_holdAt;
    std::atomic<int> m_lines{0};
    std::atomic<bool> m_released{false};
    std::atomic<bool> m_stop{false};
    int m_fd = -1;
    std::thread m_thread;
};

TEST_F(FaultOnVirtualDisplay, CloseQuestionLeftOpenWhileTheUpdateCompletesKeepsTheWindow) {
    if (!FindProgram("xdotool"))
        GTEST_SKIP() << "xdotool is not installed (scripts/ensure-deps.sh installs it)";
    // Two trace lines an exchange: the worker stops in the middle of the writes (the road
    // restarts the device at exchange 882; the pipe holds a few hundred lines more).
    const fs::path trace = fs::path(ORVIK_TEST_OUTPUT_DIR) / "close_question.trace";
    TraceValve valve(trace, 900);
    ASSERT_TRUE(valve.Ok());
    const pid_t pid = Start("fault_close_question", "", {"--trace", trace.string()});
    ASSERT_TRUE(WaitForShot("Update Start!")) << "the session did not start";
    for (int i = 0; i < 500 && !valve.Holding(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(valve.Holding());

    // The user clicks the close button during the update and leaves the question open.
    Xdotool({"mousemove", std::to_string(WIN_X + 428), std::to_string(WIN_Y + 23), "click", "1"});
    int windows = 0;
    for (int i = 0; i < 100 && windows < 2; ++i) {
        windows = WindowsShown();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(windows, 2) << "no close question";
    valve.Release();

    // The update completes under the question and shows the version; the window stays.
    const std::optional<QImage> version = WaitForShot("Orvik K61 Wired (Ver 1.05)");
    ASSERT_TRUE(version);
    EXPECT_GT(CountInWindow(*version, 38, 82, 385, 28, ROYAL_BLUE), 40);
    EXPECT_TRUE(StillRunningAfter(pid, 1000)) << "the window closed under the open question";
    EXPECT_EQ(WindowsShown(), 2);
    if (const std::optional<QImage> screen = Screen("question_open_after_update.png")) {
        ExpectWindowAtItsPlace(*screen);
        const QColor box = At(*screen, 230, 84);
        EXPECT_TRUE(box != QColor(Qt::black) && box != ROYAL_BLUE) << box.name().toStdString();
    }

    // No, the question's default: the window closes as after any update.
    Xdotool({"key", "Return"});
    const std::optional<int> status = WaitExit(pid, 30);
    ASSERT_TRUE(status.has_value()) << "the answer did not close the window";
    EXPECT_EQ(*status, 0);
}

}  // namespace
