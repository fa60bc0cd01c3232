// The cost of open()+close() of a hidraw node, with nothing else open on it and with one
// extra handle held open (as the hidraw backend keeps during a session). Run in the qemu
// guest on an emulated USB keyboard: usage: hidraw_open_cost NODE [COUNT]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Microseconds per open()+close(), one entry per round; empty when an open failed.
std::vector<double> Measure(const char* node, int count) {
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const int fd = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {};
        ::close(fd);
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    return us;
}

void Print(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us)
        sum += u;
    std::printf("%s: %zu rounds, median %.0f us, mean %.0f us, min %.0f us, max %.0f us\n", what,
                us.size(), us[us.size() / 2], sum / us.size(), us.front(), us.back());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: hidraw_open_cost NODE [COUNT]\n");
        return 2;
    }
    const char* node = argv[1];
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const std::vector<double> alone = Measure(node, count);
    const int held = ::open(node, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const std::vector<double> beside = held >= 0 ? Measure(node, count) : std::vector<double>{};
    if (alone.empty() || beside.empty()) {
        std::perror(node);
        return 1;
    }
    Print("open+close, no other handle", alone);
    Print("open+close, one extra handle held", beside);
    ::close(held);
    return 0;
}
