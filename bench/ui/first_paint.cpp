// Launch to first paint of the real window: starts orvik-update on the X display in DISPLAY,
// waits for its top-level window to be mapped and then for the window to hold anything but
// black (the face's background), and prints the time from launch to that moment. Each run
// ends the program once the face is seen.
// Usage: first_paint RUNS PROGRAM [ARGS...]
// Prints one line per run and then "median N ms".
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// True when some pixel of the window is not black: the face has been painted.
bool Painted(Display* display, Window window) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool painted = false;
    for (int y = 0; y < attrs.height && !painted; y += 4) {
        for (int x = 0; x < attrs.width; x += 4) {
            if ((XGetPixel(image, x, y) & 0xFFFFFF) != 0) {
                painted = true;
                break;
            }
        }
    }
    XDestroyImage(image);
    return painted;
}

// Milliseconds from launch to the first painted face, or nullopt after 20 s.
std::optional<double> OneRun(Display* display, char** argv) {
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, True);  // forget the events of earlier runs

    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[0], argv);
        _exit(127);
    }
    std::optional<Window> mapped;
    std::optional<double> result;
    while (Clock::now() - start < std::chrono::seconds(20)) {
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect)
                mapped = ev.xmap.window;
        }
        if (mapped && Painted(display, *mapped)) {
            result = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        usleep(500);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: first_paint RUNS PROGRAM [ARGS...]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_paint: no X display\n");
        return 2;
    }
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const std::optional<double> ms = OneRun(display, argv + 2);
        if (!ms) {
            std::printf("run %d: no painted window within 20 s\n", i + 1);
            continue;
        }
        std::printf("run %d: %.0f ms\n", i + 1, *ms);
        times.push_back(*ms);
    }
    XCloseDisplay(display);
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    std::printf("median %.0f ms\n", times[times.size() / 2]);
    return 0;
}
