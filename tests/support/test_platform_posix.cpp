/*
 * Runs a test child with fork and execv, its input from /dev/null and its output and errors in two
 * files, polling every 5 ms until it ends or is killed at the bound; and makes a FIFO inside the
 * given folder, unlinked only if mkfifo succeeded.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/test_platform.h"

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& workDir,
                     const std::string& outPath, const std::string& errPath, int timeoutMs) {
    ChildResult r;
    // The copy gives non-const char pointers that stay valid until execv; cargv ends with the null
    // that execv needs.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (std::string& a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        // 127 means a file or folder failed, or execv did; the parent cannot tell it from the
        // program's own 127.
        if (out < 0 || err < 0 || in < 0 || (!workDir.empty() && chdir(workDir.c_str()) != 0))
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    if (pid < 0)
        return r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // Reaping the killed child leaves no zombie; ended stays false.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.ended = true;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

CPipeStandIn::CPipeStandIn(const std::string& dir) : m_path(dir + "/pipe") {
    m_ok = mkfifo(m_path.c_str(), 0600) == 0;
}

CPipeStandIn::~CPipeStandIn() {
    if (m_ok)
        unlink(m_path.c_str());
}
