// The real downloader against a server on 127.0.0.1: what it lets through (https with a
// trusted certificate for the right name and TLS 1.2 or newer, plain http only to loopback and
// never through a proxy, redirects only to https), what reaches the server, which bodies it
// takes as whole, and that a refused download leaves no file and an earlier one as it was.
#include <gtest/gtest.h>

#include "firmware/temp_dir.h"
#include "online/curl_downloader.h"
#include "online/download_policy.h"
#include "online/local_server.h"
#include "online/refused_urls.h"

namespace {

using online_test::CLocalServer;
using online_test::FilesIn;

// The body holds a zero byte and 0xFF, so a download cut at a NUL or changed as text would not
// compare equal.
const std::vector<uint8_t> BODY = {'f', 'w', 0, 1, 2, 0xFF};

class Downloads : public testing::Test {
protected:
    // Files under root are what the local server serves. The space in the name tests
    // percent-encoding. out receives each download.
    void SetUp() override {
        std::filesystem::create_directories(m_dir.Path("root"));
        std::filesystem::create_directories(m_dir.Path("out"));
        m_dir.Write("root/K61 new.suf", BODY);
    }
    // Every fetch has a 1024-byte limit and no body check.
    DownloadResult Fetch(CCurlDownloader& downloader, const std::string& url) {
        CCallback callback;
        return downloader.DownloadToFile(url, m_dir.Path("out/got.suf"), 1024, callback, {});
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
    // The allowed cases cover several loopback spellings. The refused ones come from RefusedUrls.
    std::vector<Case> cases = {
        {"http://127.0.0.1:" + port + "/K61%20new.suf", true},
        {"http://127.9.9.9:" + port + "/K61%20new.suf", true},
        {"http://LocalHost:" + port + "/K61%20new.suf", true},
        {"http://[::1]:" + port + "/K61%20new.suf", true},
    };
    for (const std::string& url : online_test::RefusedUrls(port))
        cases.push_back({url, false});
    // The request count so far, so that each case must add exactly one request if allowed and none
    // if refused.
    size_t requests = 0;
    for (const auto& c : cases) {
        // The previous output is removed, so an allowed case reads a new file and a refused case
        // can check that the directory stays empty.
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
    // With no CA file the test certificate is not trusted. A trusted certificate for another name
    // fails too. Both end as TransferFailed with no file written.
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

TEST_F(Downloads, OnlyAWholeBodyThatPassesTheCheckReplacesTheEarlierFile) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
    ASSERT_NE(server.Port(), 0);
    const std::string url = server.Url() + "/";
    // big is 5000 bytes, over the 1024 limit. firmware is 600 bytes, under it. As the case names
    // say, each file's prefix picks how the local server serves it: chunked, cut short, closed
    // without a length, or redirected to plain http.
    const std::vector<uint8_t> big(5000, 0x5A);
    const std::vector<uint8_t> firmware(600, 0x5A);
    m_dir.Write("root/big.suf", big);
    m_dir.Write("root/chunked-big.suf", big);
    for (const char* name : {"truncate-K61.suf", "eof-K61.suf", "halfeof-K61.suf"})
        m_dir.Write(std::string("root/") + name, firmware);
    m_dir.Write("root/chunked-K61.suf", BODY);
    // A check that refuses every body, so its text must come back as the detail of a Rejected
    // result.
    const BodyCheck refuseAll = [](std::span<const uint8_t>) {
        return std::optional<std::string>("the file is junk");
    };
    const struct {
        const char* name;
        std::string url;
        BodyCheck check;
        DownloadStatus status;
        std::string detail;  // a part of it
    } cases[] = {
        {"whole file", url + "K61%20new.suf", {}, DownloadStatus::Ok, ""},
        {"chunked, no length", url + "chunked-K61.suf", {}, DownloadStatus::Ok, ""},
        {"not found", url + "missing.suf", {}, DownloadStatus::HttpError, "HTTP 404"},
        {"length over the limit", url + "big.suf", {}, DownloadStatus::TooLarge, "larger than"},
        {"chunked over the limit",
         url + "chunked-big.suf",
         {},
         DownloadStatus::TooLarge,
         "larger than"},
        {"closed before its length",
         url + "truncate-K61.suf",
         {},
         DownloadStatus::TransferFailed,
         "transfer closed"},
        // The end known only by the connection closing: whole or cut, it cannot be told.
        {"no length, ended by closing",
         url + "eof-K61.suf",
         {},
         DownloadStatus::TransferFailed,
         std::string(TEXT_NO_LENGTH)},
        {"no length, cut half-way",
         url + "halfeof-K61.suf",
         {},
         DownloadStatus::TransferFailed,
         std::string(TEXT_NO_LENGTH)},
        {"redirected to plain http",
         url + "tohttp-K61%20new.suf",
         {},
         DownloadStatus::Refused,
         std::string(TEXT_REDIRECT_REFUSED)},
        {"refused by the check", url + "K61%20new.suf", refuseAll, DownloadStatus::Rejected,
         "the file is junk"},
        {"no server", "http://127.0.0.1:1/K61%20new.suf", {}, DownloadStatus::TransferFailed, ""},
    };
    // Each case starts from an earlier file. Only an Ok download replaces it, and every other
    // outcome leaves it byte for byte. Also, no file but got.suf may remain in out.
    const std::vector<uint8_t> earlier = {'o', 'l', 'd'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_dir.Write("out/got.suf", earlier);
        CCurlDownloader downloader;
        CCallback callback;
        const DownloadResult r =
            downloader.DownloadToFile(c.url, m_dir.Path("out/got.suf"), 1024, callback, c.check);
        EXPECT_EQ(r.status, c.status) << r.detail;
        EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
        // The detail is empty exactly when the status is Ok.
        EXPECT_EQ(r.detail.empty(), c.status == DownloadStatus::Ok) << r.detail;
        EXPECT_EQ(CTestDir::Read(m_dir.Path("out/got.suf")),
                  c.status == DownloadStatus::Ok ? BODY : earlier);
        EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{"got.suf"});
    }
}

// Sets environment variables for one test and puts them back after it.
class CScopedEnvironment {
public:
    // The value from before each Set is saved, even when the name was already set here.
    void Set(const char* name, const std::string& value) {
        const char* before = std::getenv(name);
        m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    // Values are restored in reverse order, so a name set twice ends with the value it had before
    // the first Set, or unset if it had none.
    ~CScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Every proxy variable points at a second local server, and NO_PROXY is cleared. Only the
// downloader's own loopback rule can therefore keep the two loopback fetches off the proxy, and
// the proxy logs just the one CONNECT.
TEST_F(Downloads, ThisMachineIsNeverReachedThroughAProxy) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"));
    CLocalServer proxy(m_dir.Path("root"), m_dir.Path("proxy-log"));
    ASSERT_NE(server.Port(), 0);
    ASSERT_NE(proxy.Port(), 0);
    CScopedEnvironment env;
    for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        env.Set(name, proxy.Url());
    env.Set("NO_PROXY", "");
    env.Set("no_proxy", "");
    CCurlDownloader downloader;
    // Another host goes through the proxy (here a local one that refuses the tunnel).
    EXPECT_FALSE(Fetch(downloader, "https://firmware.orvik.example/K61%20new.suf").Ok());
    ASSERT_EQ(proxy.Requests(), std::vector<std::string>{"CONNECT firmware.orvik.example:443"});
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        const DownloadResult r = Fetch(
            downloader, "http://" + host + ":" + std::to_string(server.Port()) + "/K61%20new.suf");
        EXPECT_TRUE(r.Ok()) << host << ": " << r.detail;
    }
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

// A certificate for firmware.orvik.example and 127.0.0.1 that the test trusts explicitly.
class TlsDownloads : public Downloads {
protected:
    // GTEST_SKIP here skips the test body as well when no certificate can be made.
    void SetUp() override {
        Downloads::SetUp();
        m_cert = m_dir.Path("cert.pem");
        m_key = m_dir.Path("key.pem");
        if (!online_test::MakeCertificate("firmware.orvik.example", m_cert, m_key))
            GTEST_SKIP() << "openssl could not make a certificate here";
    }
    std::string m_cert, m_key;
};

TEST_F(TlsDownloads, ARedirectToPlainHttpIsRefusedAndSaysSo) {
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"), m_cert, m_key);
    ASSERT_NE(server.Port(), 0);
    CCurlDownloader downloader({.caFile = m_cert, .connectTo = {}});
    // The detail must be exactly TEXT_REDIRECT_REFUSED, and no file may be left in out.
    const DownloadResult r = Fetch(downloader, server.Url("https") + "/tohttp-K61%20new.suf");
    EXPECT_EQ(r.status, DownloadStatus::Refused);
    EXPECT_EQ(r.detail, TEXT_REDIRECT_REFUSED);
    EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{});
}

// The system's OpenSSL policy may allow TLS 1.0 (OPENSSL_CONF can say so); the downloader
// does not. The probe is a process of its own, so that libcrypto reads that configuration at
// its start.
TEST_F(TlsDownloads, ATls10ServerIsRefusedEvenWhereTheSystemsPolicyAllowsIt) {
    // The server is held to at most TLS 1.0 through its --tls-max option.
    CLocalServer server(m_dir.Path("root"), m_dir.Path("log"), m_cert, m_key, {"--tls-max", "1.0"});
    ASSERT_NE(server.Port(), 0);
    const std::string conf = m_dir.Path("openssl.cnf");
    // This configuration lowers the system minimum to TLS 1.0 and the security level to 0.
    const std::string text =
        "openssl_conf = conf\n[conf]\nssl_conf = ssl\n[ssl]\nsystem_default = tls\n"
        "[tls]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
    m_dir.Write("openssl.cnf", std::vector<uint8_t>(text.begin(), text.end()));
    CScopedEnvironment env;
    env.Set("OPENSSL_CONF", conf);
    // The server and this configuration do agree on TLS 1.0 without the downloader.
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    // This check confirms that TLS 1.0 works here at all. Otherwise the probe's failure would
    // prove nothing about the downloader.
    if (online_test::RunQuietly(
            {"sh", "-c", "openssl s_client -tls1 -connect " + address + " </dev/null"}) != 0)
        GTEST_SKIP() << "this system's OpenSSL cannot speak TLS 1.0 at all";
    // The probe runs as a process of its own with OPENSSL_CONF already set, and reports the status
    // by name.
    const online_test::ProbeResult r = online_test::RunDownloadProbe(
        server.Url("https") + "/K61%20new.suf", m_cert, m_dir.Path("out/got.suf"));
    EXPECT_EQ(r.status, "TransferFailed") << r.detail;
    EXPECT_EQ(r.detail, TEXT_TLS_TOO_OLD);
    EXPECT_EQ(FilesIn(m_dir.Path("out")), std::vector<std::string>{});
}

}  // namespace
