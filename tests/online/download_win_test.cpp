// The Windows downloader (WinHTTP) against the test server on 127.0.0.1. The server is
// Debian's python3, which a Windows program can start only under wine: elsewhere the tests
// that need it are skipped.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "online/refused_urls.h"
#include "online/winhttp_downloader.h"
#include "platform/win_text.h"

namespace {

const std::string SERVER_SCRIPT =
    (std::filesystem::path(__FILE__).parent_path() / "http_test_server.py").generic_string();

// The host's own path of a Windows path, through wine; empty when not under wine.
std::string UnixPath(const std::string& path) {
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

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream f(PathFromUtf8(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(dir)))
        names.push_back(Utf8FromPath(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// The test server serving `dir`/root and logging to `dir`/log, started through the host's
// shell with none of this program's descriptors (a reader of its output would wait for the
// server); it ends by itself a minute later. Port() is 0 when it could not start.
class CHostServer {
public:
    explicit CHostServer(const CTestDir& dir) : m_log(dir.Path("log")) {
        const std::string root = UnixPath(dir.Path("root"));
        const std::string log = UnixPath(m_log);
        const std::string portFile = dir.Path("port");
        const std::string port = UnixPath(portFile);
        if (root.empty() || log.empty() || port.empty())
            return;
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
    int Port() const { return m_port; }
    std::vector<std::string> Requests() const { return ReadLines(m_log); }

private:
    std::string m_log;
    int m_port = 0;
};

const std::vector<uint8_t> BODY = {'f', 'w', 0, 1, 2, 0xFF};

class WinDownloads : public testing::Test {
protected:
    void SetUp() override {
        if (UnixPath(m_dir.Path("")).empty())
            GTEST_SKIP() << "the test server is the host's python3, which only wine can start";
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("root")));
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("out")));
        m_dir.Write("root/K61 new.suf", BODY);
    }
    DownloadResult Fetch(const std::string& url, uint64_t maxBytes = 1024) {
        CCallback callback;
        return m_downloader.DownloadToFile(url, m_dir.Path("out/got.suf"), maxBytes, callback);
    }
    CTestDir m_dir;
    CWinHttpDownloader m_downloader;
};

TEST_F(WinDownloads, PlainHttpGoesOnlyToLoopbackAndNothingElseReachesTheServer) {
    CHostServer server(m_dir);
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::string url;
        bool allowed;
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:" + port + "/K61%20new.suf", true},
        {"HTTP://127.0.0.1:" + port + "/K61%20new.suf", true},
    };
    for (const std::string& url : online_test::RefusedUrls(port))
        cases.push_back({url, false});
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        std::filesystem::remove(PathFromUtf8(m_dir.Path("out/got.suf")));
        const DownloadResult r = Fetch(c.url);
        const std::vector<std::string> seen = server.Requests();
        if (c.allowed) {
            EXPECT_TRUE(r.Ok()) << r.detail;
            EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")), BODY);
            ASSERT_EQ(seen.size(), requests + 1);
            // The name arrives percent-encoded and the server's current copy is asked for.
            EXPECT_EQ(seen.back(), "GET /K61%20new.suf no-cache");
        } else {
            EXPECT_EQ(r.status, DownloadStatus::Refused);
            EXPECT_FALSE(r.detail.empty());
            EXPECT_EQ(seen.size(), requests);
            EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{});
        }
        requests = seen.size();
    }
}

TEST_F(WinDownloads, AFailedDownloadLeavesTheEarlierFileAsItWasAndNothingBesideIt) {
    CHostServer server(m_dir);
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    const std::vector<uint8_t> big(5000, 0x5A);
    m_dir.Write("root/big.suf", big);
    m_dir.Write("root/chunked-big.suf", big);
    m_dir.Write("root/truncate-K61.suf", std::vector<uint8_t>(600, 0x5A));
    m_dir.Write("root/chunked-K61.suf", BODY);
    // A port nobody listens on: the server's own, once it is closed, is not known here, so
    // the highest one (tests do not use it).
    const std::string nobody = "http://127.0.0.1:65535/K61%20new.suf";
    const struct {
        const char* name;
        std::string url;
        DownloadStatus status;
    } cases[] = {
        {"whole file", url + "K61%20new.suf", DownloadStatus::Ok},
        {"chunked, no length", url + "chunked-K61.suf", DownloadStatus::Ok},
        {"not found", url + "missing.suf", DownloadStatus::HttpError},
        {"length over the limit", url + "big.suf", DownloadStatus::TooLarge},
        {"chunked over the limit", url + "chunked-big.suf", DownloadStatus::TooLarge},
        {"closed half-way", url + "truncate-K61.suf", DownloadStatus::TransferFailed},
        {"no server", nobody, DownloadStatus::TransferFailed},
    };
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Write("out/got.suf", earlier);
        const DownloadResult r = Fetch(c.url);
        EXPECT_EQ(r.status, c.status) << r.detail;
        EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")),
                  c.status == DownloadStatus::Ok ? BODY : earlier);
        EXPECT_EQ(r.detail.empty(), c.status == DownloadStatus::Ok) << r.detail;
        EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{"got.suf"});
    }
    EXPECT_EQ(Fetch(url + "missing.suf").detail, "the server answered HTTP 404");
}

}  // namespace
