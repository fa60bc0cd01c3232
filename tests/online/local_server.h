// The tests' update server: http_test_server.py beside this file, started on 127.0.0.1 for one
// test and ended with it. Also makes the self-signed certificate of an HTTPS server.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace online_test {

inline const std::string SERVER_SCRIPT =
    (std::filesystem::path(__FILE__).parent_path() / "http_test_server.py").string();

// Debian's interpreter when it is there (a shim on PATH may take seconds to start).
inline std::string Python() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Starts `argv` (searched on PATH) with the given standard output (and standard error, when
// `quiet`); the child dies with the test process. Returns its pid, or -1.
inline pid_t Spawn(std::vector<std::string> argv, int outFd, bool quiet = false) {
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (outFd >= 0)
            dup2(outFd, 1);
        if (quiet && outFd >= 0)
            dup2(outFd, 2);
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        _exit(127);
    }
    return pid;
}

inline int RunQuietly(std::vector<std::string> argv) {
    const int null = open("/dev/null", O_WRONLY);
    const pid_t pid = Spawn(std::move(argv), null, true);
    close(null);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A self-signed certificate (it is its own CA) for `dnsName` and 127.0.0.1; false when
// openssl cannot make it.
inline bool MakeCertificate(const std::string& dnsName, const std::string& certFile,
                            const std::string& keyFile) {
    return RunQuietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                       "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", keyFile, "-out",
                       certFile, "-days", "2", "-subj", "/CN=" + dnsName, "-addext",
                       "subjectAltName=DNS:" + dnsName + ",IP:127.0.0.1"}) == 0;
}

class CLocalServer {
public:
    // Serves the files of `root`; with a certificate, over TLS. Port() is 0 when it did not
    // start (the failure is recorded).
    // `extra` goes to the server's command line as it is (--tls-max 1.0).
    CLocalServer(const std::string& root, const std::string& logFile, std::string cert = {},
                 std::string key = {}, std::vector<std::string> extra = {})
        : m_log(logFile) {
        int fds[2];
        if (pipe(fds) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        std::vector<std::string> argv = {Python(), SERVER_SCRIPT, "--root",     root,
                                         "--log",  logFile,       "--lifetime", "300"};
        if (!cert.empty())
            argv.insert(argv.end(), {"--cert", cert, "--key", key});
        argv.insert(argv.end(), extra.begin(), extra.end());
        m_pid = Spawn(argv, fds[1]);
        close(fds[1]);
        std::string out;
        pollfd p{fds[0], POLLIN, 0};
        char buf[64];
        while (out.find('\n') == std::string::npos && poll(&p, 1, 20'000) == 1) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (out.rfind("PORT ", 0) == 0)
            m_port = std::stoi(out.substr(5));
        if (m_port == 0)
            ADD_FAILURE() << "the test server did not start: " << out;
    }
    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;
    ~CLocalServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    int Port() const { return m_port; }
    std::string Url(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port);
    }
    // The requests served so far: "GET <path> <Cache-Control>".
    std::vector<std::string> Requests() const {
        std::ifstream f(m_log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(f, line);)
            lines.push_back(line);
        return lines;
    }

private:
    std::string m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

// What download_probe printed: the status's name and the detail.
struct ProbeResult {
    std::string status;
    std::string detail;
};

#ifdef DOWNLOAD_PROBE_PATH
// Runs download_probe (one download in a process of its own, with this process's
// environment).
inline ProbeResult RunDownloadProbe(const std::string& url, const std::string& caFile,
                                    const std::string& out) {
    int fds[2];
    if (pipe(fds) != 0)
        return {"pipe failed", {}};
    const pid_t pid = Spawn({DOWNLOAD_PROBE_PATH, url, caFile, out}, fds[1]);
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    ProbeResult r;
    std::istringstream lines(text);
    std::getline(lines, r.status);
    std::getline(lines, r.detail);
    return r;
}
#endif

// The files in `dir`, by name (a download leaves no temporary file behind).
inline std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace online_test
