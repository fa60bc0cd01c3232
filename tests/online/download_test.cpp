// The real downloader against a server on 127.0.0.1: what it lets through (https with a
// trusted certificate for the right name, plain http only to loopback), what reaches the
// server, and that a refused download leaves no file.
#include <gtest/gtest.h>

#include "firmware/temp_dir.h"
#include "online/curl_downloader.h"
#include "online/local_server.h"
#include "online/refused_urls.h"

namespace {

using online_test::CLocalServer;
using online_test::FilesIn;

const std::vector<uint8_t> BODY = {'f', 'w', 0, 1, 2, 0xFF};

class Downloads : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_dir.Path("root"));
        std::filesystem::create_directories(m_dir.Path("out"));
        m_dir.Write("root/K61 new.suf", BODY);
    }
    DownloadResult Fetch(CCurlDownloader& downloader, const std::string& url) {
        CCallback callback;
        return downloader.DownloadToFile(url, m_dir.Path("out/got.suf"), 1024, callback);
    }
    CTestDir m_dir;
};

TEST_F(Downloads, PlainHttpGoesOnlyToLoopbackAndNothingElseReachesTheServer) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    // Every connection, whatever host the URL names, goes to the local server: a refusal
    // that failed would show there as a request, and nothing can leave the machine.
    CCurlDownloader downloader({.caFile = {}, .connectTo = "::127.0.0.1:" + port});
    struct Case {
        std::string url;
        bool allowed;
    };
    std::vector<Case> cases = {
        {"http://127.0.0.1:" + port + "/K61%20new.suf", true},
        {"http://127.9.9.9:" + port + "/K61%20new.suf", true},
        {"http://LocalHost:" + port + "/K61%20new.suf", true},
        {"http://[::1]:" + port + "/K61%20new.suf", true},
    };
    for (const std::string& url : online_test::RefusedUrls(port))
        cases.push_back({url, false});
    size_t requests = 0;
    for (const auto& c : cases) {
        std::filesystem::remove(m_dir.Path("out/got.suf"));
        const DownloadResult r = Fetch(downloader, c.url);
        const std::vector<std::string> seen = server.Requests();
        if (c.allowed) {
            EXPECT_TRUE(r.Ok()) << c.url << ": " << r.detail;
            EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")), BODY) << c.url;
            ASSERT_EQ(seen.size(), requests + 1) << c.url;
            // The name arrives percent-encoded and the server's current copy is asked for.
            EXPECT_EQ(seen.back(), "GET /K61%20new.suf no-cache") << c.url;
        } else {
            EXPECT_EQ(r.status, DownloadStatus::Refused) << c.url;
            EXPECT_FALSE(r.detail.empty()) << c.url;
            EXPECT_EQ(seen.size(), requests) << c.url;
            EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{}) << c.url;
        }
        requests = seen.size();
    }
}

TEST_F(Downloads, HttpsNeedsATrustedCertificateForTheHostName) {
    const std::string cert = m_dir.Path("cert.pem");
    if (!online_test::MakeCertificate("firmware.orvik.example", cert, m_dir.Path("key.pem")))
        GTEST_SKIP() << "openssl could not make a certificate here";
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"), cert, m_dir.Path("key.pem"));
    ASSERT_NE(server.Port(), 0);
    const std::string port = std::to_string(server.Port());
    const std::string connectTo = "::127.0.0.1:" + port;
    const struct {
        const char* name;
        std::string caFile;
        std::string host;
        bool ok;
    } cases[] = {
        {"trusted, its name", cert, "firmware.orvik.example", true},
        {"trusted, its address", cert, "127.0.0.1", true},
        {"not trusted", "", "firmware.orvik.example", false},
        {"trusted, another name", cert, "update.orvik.example", false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(m_dir.Path("out/got.suf"));
        CCurlDownloader downloader({.caFile = c.caFile, .connectTo = connectTo});
        const DownloadResult r =
            Fetch(downloader, "https://" + c.host + ":" + port + "/K61%20new.suf");
        if (c.ok) {
            EXPECT_TRUE(r.Ok()) << c.name << ": " << r.detail;
            EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")), BODY) << c.name;
        } else {
            EXPECT_EQ(r.status, DownloadStatus::TransferFailed) << c.name;
            EXPECT_FALSE(r.detail.empty()) << c.name;
            EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{}) << c.name;
        }
    }
}

}  // namespace
