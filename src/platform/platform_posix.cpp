/*
 * Linux side of the platform interface: paths, file names and arguments pass through unchanged as
 * UTF-8 bytes, the data folder comes from the first absolute one of three environment variables,
 * and CPreciseWakeups narrows the thread's timer slack with prctl, saving the old value so its
 * destructor can restore it.
 */
#include <sys/prctl.h>

#include <cstdlib>
#include <string_view>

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
    // A relative value would put the user's files wherever the program was started.
    for (const char* variable : {"XDG_DATA_HOME", "HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(variable);
        // Example: HOME=/home/u with no absolute XDG_DATA_HOME gives
        // /home/u/.local/share/orvik-update.
        if (value && value[0] == '/') {
            return std::string(value) + (std::string_view(variable) == "HOME"
                                             ? "/.local/share/orvik-update"
                                             : "/orvik-update");
        }
    }
    return {};
}

CPreciseWakeups::CPreciseWakeups() {
    const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    // A slack of 1 or less, or a failed get (-1), leaves m_savedSlackNs at -1, so the destructor
    // restores nothing.
    if (slack > 1 && ::prctl(PR_SET_TIMERSLACK, 1, 0, 0, 0) == 0)
        m_savedSlackNs = slack;
}

CPreciseWakeups::~CPreciseWakeups() {
    if (m_savedSlackNs > 0)
        ::prctl(PR_SET_TIMERSLACK, m_savedSlackNs, 0, 0, 0);
}
