// The Windows downloader (WinHTTP) against the test server on 127.0.0.1 (the host's python3,
// which only wine can start: elsewhere these tests are skipped).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "online/download_policy.h"
#include "online/local_server_win.h"
#include "online/refused_urls.h"
#include "online/winhttp_downloader.h"
#include "platform/win_text.h"

namespace {

using online_test::CLocalServer;
using online_test::FilesIn;

// The body holds zero bytes and a 0xFF byte, so the byte-for-byte comparisons below would catch a
// download that is read as text or cut at the first NUL.
const std::vector<uint8_t> BODY = {'f', 'w', 0, 1, 2, 0xFF};

class WinDownloads : public testing::Test {
protected:
    void SetUp() override {
        // Without wine, HostCanServe finds no host path for C:\, so no server could be started and
        // the whole fixture is skipped before any directory is made.
        if (!online_test::HostCanServe())
            GTEST_SKIP() << "the test server is the host's python3, which only wine can start";
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("root")));
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("out")));
        // The served name contains a space, so every URL must carry it as %20 and the server log
        // shows whether it arrived encoded.
        m_dir.Write("root/K61 new.suf", BODY);
    }
    // Each call makes a fresh callback and always writes to out/got.suf with the fixture's current
    // m_check; the default limit of 1024 bytes is what the 5000-byte files in the failure test
    // exceed.
    DownloadResult Fetch(const std::string& url, uint64_t maxBytes = 1024) {
        CCallback callback;
        return m_downloader.DownloadToFile(url, m_dir.Path("out/got.suf"), maxBytes, callback,
                                           m_check);
    }
    CTestDir m_dir;
    CWinHttpDownloader m_downloader;
    // An empty BodyCheck by default; the failure test sets it per case to exercise the Rejected
    // path.
    BodyCheck m_check;
};

TEST_F(WinDownloads, PlainHttpGoesOnlyToLoopbackAndNothingElseReachesTheServer) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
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
    // The count of log lines after the previous case, so each case checks only the requests it
    // caused itself (one for an allowed URL, none for a refused one).
    size_t requests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // A file left by an earlier allowed case would otherwise satisfy the read below and hide a
        // missing download.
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
            // A refused URL must be turned down before any connection: the server log does not
            // grow.
            EXPECT_EQ(seen.size(), requests);
            // Nothing at all is left in out, not even a partial or temporary file.
            EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{});
        }
        requests = seen.size();
    }
}

TEST_F(WinDownloads, AFailedDownloadLeavesTheEarlierFileAsItWasAndNothingBesideIt) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
    ASSERT_NE(server.Port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    // 5000 bytes, above Fetch's default limit of 1024, so both the declared-length and the chunked
    // copy must end as TooLarge.
    const std::vector<uint8_t> big(5000, 0x5A);
    m_dir.Write("root/big.suf", big);
    m_dir.Write("root/chunked-big.suf", big);
    // 600 bytes stay below the 1024 limit, so these cases can fail only by how the transfer ends,
    // not by size.
    for (const char* name : {"truncate-K61.suf", "eof-K61.suf", "halfeof-K61.suf"})
        m_dir.Write(std::string("root/") + name, std::vector<uint8_t>(600, 0x5A));
    m_dir.Write("root/chunked-K61.suf", BODY);
    // A port nobody listens on: the server's own, once it is closed, is not known here, so
    // the highest one (tests do not use it).
    const std::string nobody = "http://127.0.0.1:65535/K61%20new.suf";
    // A check that turns down every body, so the whole file arrives and still must not replace the
    // earlier one.
    const BodyCheck refuseAll = [](std::span<const uint8_t>) {
        return std::optional<std::string>("the file is junk");
    };
    const struct {
        const char* name;
        std::string url;
        DownloadStatus status;
        // An empty check by default, so only the Rejected case installs refuseAll.
        BodyCheck check = {};
    } cases[] = {
        {"whole file", url + "K61%20new.suf", DownloadStatus::Ok},
        {"chunked, no length", url + "chunked-K61.suf", DownloadStatus::Ok},
        {"not found", url + "missing.suf", DownloadStatus::HttpError},
        {"length over the limit", url + "big.suf", DownloadStatus::TooLarge},
        {"chunked over the limit", url + "chunked-big.suf", DownloadStatus::TooLarge},
        {"closed half-way", url + "truncate-K61.suf", DownloadStatus::TransferFailed},
        // The end known only by the connection closing: whole or cut, it cannot be told.
        {"no length, ended by closing", url + "eof-K61.suf", DownloadStatus::TransferFailed},
        {"no length, cut half-way", url + "halfeof-K61.suf", DownloadStatus::TransferFailed},
        {"redirected to plain http", url + "tohttp-K61%20new.suf", DownloadStatus::Refused},
        {"refused by the check", url + "K61%20new.suf", DownloadStatus::Rejected, refuseAll},
        {"no server", nobody, DownloadStatus::TransferFailed},
    };
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is reset to "old" before each case, so a failed download is seen to leave it
        // untouched and an Ok one to replace it completely.
        m_dir.Write("out/got.suf", earlier);
        m_check = c.check;
        const DownloadResult r = Fetch(c.url);
        EXPECT_EQ(r.status, c.status) << r.detail;
        EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")),
                  c.status == DownloadStatus::Ok ? BODY : earlier);
        EXPECT_EQ(r.detail.empty(), c.status == DownloadStatus::Ok) << r.detail;
        // Whatever the outcome, got.suf is the only name in out: no temporary file remains.
        EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{"got.suf"});
    }
    // The check is cleared so that the following detail texts come from the transfer and not from
    // refuseAll.
    m_check = {};
    EXPECT_EQ(Fetch(url + "missing.suf").detail, "the server answered HTTP 404");
    EXPECT_EQ(Fetch(url + "eof-K61.suf").detail, TEXT_NO_LENGTH);
    EXPECT_EQ(Fetch(url + "halfeof-K61.suf").detail, TEXT_NO_LENGTH);
    EXPECT_EQ(Fetch(url + "tohttp-K61%20new.suf").detail, TEXT_REDIRECT_REFUSED);
}

// Sets a variable in both the system's and the C library's copy of the environment, and puts
// it back (or removes it) at the end of the test.
class CScopedVariable {
public:
    // The first query with no buffer returns the size including the terminator; the second returns
    // the length without it, so the resize drops the terminator. An existing but empty variable
    // still gives n == 1 and is restored as empty.
    CScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
        const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
        if (n > 0) {
            m_before.resize(n);
            m_before.resize(GetEnvironmentVariableW(name, m_before.data(), n));
            m_had = true;
        }
        Put(value.c_str());
    }
    // A variable absent before is removed again (null to the system, empty to the C library); one
    // that existed gets its old value back.
    ~CScopedVariable() { Put(m_had ? m_before.c_str() : nullptr); }

private:
    void Put(const wchar_t* value) {
        SetEnvironmentVariableW(m_name.c_str(), value);
        // _wputenv_s with an empty value removes the variable from the C library's environment,
        // matching the null passed to SetEnvironmentVariableW.
        _wputenv_s(m_name.c_str(), value ? value : L"");
    }
    std::wstring m_name;
    std::wstring m_before;
    bool m_had = false;
};

TEST_F(WinDownloads, ThisMachineIsNeverReachedThroughAProxy) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
    // A second test server stands in for the proxy: every request that goes through it lands in
    // proxy-log.
    CLocalServer proxy(m_dir.Path("root"), m_dir.Path("proxy-log"));
    ASSERT_NE(server.Port(), 0);
    ASSERT_NE(proxy.Port(), 0);
    const std::wstring proxyUrl = WideFromUtf8(proxy.Url());
    CScopedVariable http(L"http_proxy", proxyUrl);
    CScopedVariable https(L"https_proxy", proxyUrl);
    // Another host goes through the proxy where WinHTTP's proxy setting comes from these
    // variables (as under wine without a setting of its own); elsewhere it is the system's.
    EXPECT_FALSE(Fetch("https://firmware.orvik.example/K61%20new.suf").Ok());
    // An empty proxy log means this WinHTTP ignored the variables, so the loopback check below
    // would prove nothing.
    if (online_test::ReadLines(m_dir.Path("proxy-log")).empty())
        GTEST_SKIP() << "this WinHTTP takes no proxy from the environment";
    const DownloadResult r =
        Fetch("http://127.0.0.1:" + std::to_string(server.Port()) + "/K61%20new.suf");
    EXPECT_TRUE(r.Ok()) << r.detail;
    EXPECT_EQ(server.Requests().size(), 1u);
    // Still the single line from the first fetch: the loopback download went straight to the
    // server.
    EXPECT_EQ(online_test::ReadLines(m_dir.Path("proxy-log")).size(), 1u);
}

}  // namespace
