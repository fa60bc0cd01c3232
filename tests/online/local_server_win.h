// The online tests' update server for a Windows test under wine: http_test_server.py run by
// the host's python3 (started through wine's launch of host programs), as local_server.h
// starts it on Linux.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win_text.h"

namespace online_test {

inline const std::string SERVER_SCRIPT =
    (std::filesystem::path(__FILE__).parent_path() / "http_test_server.py").generic_string();

// The host's own path of a Windows path, through wine; empty when not under wine.
inline std::string UnixPath(const std::string& path) {
    using Convert = char* (*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (!convert)
        return {};
    char* unixPath = convert(WideFromUtf8(path).c_str());
    if (!unixPath)
        return {};
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

inline std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream f(PathFromUtf8(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

inline std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(dir), ec))
        names.push_back(Utf8FromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// True where the host's test server can be started: under wine.
inline bool HostCanServe() {
    return !UnixPath("C:\\").empty();
}

// http_test_server.py serving the files of `root` and logging to `logFile`, started through
// the host's shell with none of this program's descriptors (a reader of its output would
// wait for the server); it ends by itself a minute later. Port() is 0 when it did not start
// (the failure is recorded).
class CLocalServer {
public:
    CLocalServer(const std::string& rootDir, const std::string& logFile) : m_log(logFile) {
        const std::string root = UnixPath(rootDir);
        const std::string log = UnixPath(m_log);
        const std::string portFile = m_log + ".port";
        const std::string port = UnixPath(portFile);
        if (root.empty() || log.empty() || port.empty()) {
            ADD_FAILURE() << "the host's paths are not known (not under wine?)";
            return;
        }
        std::wstring command =
            WideFromUtf8("Z:\\bin\\sh -c \"exec python3 '" + SERVER_SCRIPT + "' --root '" + root +
                         "' --log '" + log + "' --lifetime 60 </dev/null >'" + port + "' 2>&1\"");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &si, &pi)) {
            ADD_FAILURE() << "cannot start the host's shell";
            return;
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // A bound on the server's start, far above the fraction of a second it takes.
        for (int i = 0; i < 400 && m_port == 0; ++i) {
            const std::vector<std::string> lines = ReadLines(portFile);
            if (!lines.empty() && lines[0].rfind("PORT ", 0) == 0)
                m_port = std::stoi(lines[0].substr(5));
            else
                Sleep(50);
        }
        if (m_port == 0)
            ADD_FAILURE() << "the test server did not start";
    }
    CLocalServer(const CLocalServer&) = delete;
    CLocalServer& operator=(const CLocalServer&) = delete;

    int Port() const { return m_port; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The requests served so far: "GET <path> <Cache-Control>".
    std::vector<std::string> Requests() const { return ReadLines(m_log); }

private:
    std::string m_log;
    int m_port = 0;
};

}  // namespace online_test
