#include <sys/prctl.h>

#include <cstdlib>

#include "platform/platform.h"

// On Linux file names are bytes, and the program's are UTF-8 already.

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(utf8);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.string();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

std::string UserDataDirectory() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/orvik-update";
    const char* home = std::getenv("HOME");
    if (home && home[0] != '\0')
        return std::string(home) + "/.local/share/orvik-update";
    return "orvik-update";
}

CPreciseWakeups::CPreciseWakeups() {
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    if (slack > 1 && ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0) == 0)
        m_savedSlackNs = slack;
}

CPreciseWakeups::~CPreciseWakeups() {
    if (m_savedSlackNs > 0)
        ::prctl(PR_SET_TIMERSLACK, m_savedSlackNs, 0, 0, 0);
}
