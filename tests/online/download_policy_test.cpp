// The one download policy both downloaders ask: which requests are allowed, where a redirect
// may lead, which hosts skip a proxy, and when a body's end is known.
#include "online/download_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DownloadPolicy, HttpsAnywherePlainHttpOnlyToThisMachineRedirectsOnlyToHttps) {
    const struct {
        const char* scheme;
        const char* host;
        // When this is set, it need only be a part of the refusal text, which is why several rows
        // give just the start of it.
        const char* refusal;  // nullptr: allowed
        bool bypassesProxy;
    } cases[] = {
        {"https", "firmware.orvik.example", nullptr, false},
        {"HTTPS", "192.0.2.7", nullptr, false},
        {"https", "127.0.0.1", nullptr, true},
        {"http", "127.0.0.1", nullptr, true},
        {"http", "127.9.9.9", nullptr, true},
        {"HTTP", "LocalHost", nullptr, true},
        {"http", "[::1]", nullptr, true},
        {"http", "::1", nullptr, true},
        {"http", "[0:0:0:0:0:0:0:1]", nullptr, true},
        {"http", "[::0:1]", nullptr, true},
        {"http", "firmware.orvik.example",
         "plain http to firmware.orvik.example is refused: firmware is downloaded over https "
         "only",
         false},
        {"http", "192.0.2.7", "plain http to 192.0.2.7 is refused", false},
        {"http", "127.0.0.1.example", "plain http to 127.0.0.1.example is refused", false},
        {"http", "localhost.example", "plain http to localhost.example is refused", false},
        // Spellings that some parsers read as loopback and others not are not trusted.
        {"http", "127.1", "plain http to 127.1 is refused", false},
        {"http", "0177.0.0.1", "plain http to 0177.0.0.1 is refused", false},
        {"http", "2130706433", "plain http to 2130706433 is refused", false},
        {"http", "127.0.0.256", "plain http to 127.0.0.256 is refused", false},
        {"http", "[::ffff:127.0.0.1]", "plain http to [::ffff:127.0.0.1] is refused", false},
        {"http", "[::2]", "plain http to [::2] is refused", false},
        {"http", "[1::1]", "plain http to [1::1] is refused", false},
        {"http", "[::1::1]", "plain http to [::1::1] is refused", false},
        {"http", "", "plain http to  is refused", false},
        {"ftp", "127.0.0.1", "the scheme ftp is not allowed (https only)", true},
        {"file", "", "the scheme file is not allowed (https only)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + "://" + c.host);
        const std::optional<std::string> refusal = UrlRefusal(c.scheme, c.host);
        // value_or turns a missing refusal into an empty string, so the find fails instead of
        // throwing.
        if (c.refusal)
            EXPECT_NE(refusal.value_or("").find(c.refusal), std::string::npos) << *refusal;
        else
            EXPECT_EQ(refusal, std::nullopt);
        EXPECT_EQ(BypassesProxy(c.host), c.bypassesProxy);
    }
    // Only https is accepted as a redirect target, in any letter case. Plain http, other schemes
    // and an empty scheme are all refused.
    for (const char* scheme : {"https", "HTTPS"})
        EXPECT_TRUE(MayRedirectTo(scheme)) << scheme;
    for (const char* scheme : {"http", "ftp", ""})
        EXPECT_FALSE(MayRedirectTo(scheme)) << scheme;
}

// Header lines are fed in order, and a new status line starts over, so only the last response
// decides the framing. A body's end is known from a numeric Content-Length, from chunked as the
// last transfer coding, or from HTTP/2.
TEST(DownloadPolicy, OnlyTheLastResponseSaysHowItsBodyEnds) {
    const struct {
        const char* name;
        std::vector<const char*> lines;
        bool endKnown;
        // The Location seen is kept even when the redirect will be refused, so that the refusal
        // can name it.
        const char* location;
    } cases[] = {
        {"length", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", "\r\n"}, true, ""},
        {"chunked", {"HTTP/1.1 200 OK\r\n", "transfer-encoding:  Chunked \r\n"}, true, ""},
        {"gzip then chunked",
         {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: gzip, chunked\r\n"},
         true,
         ""},
        {"HTTP/2 frames it", {"HTTP/2 200\r\n"}, true, ""},
        {"closed by the server", {"HTTP/1.0 200 OK\r\n", "Content-Type: x\r\n", "\r\n"}, false, ""},
        {"chunked, then gzip",
         {"HTTP/1.1 200 OK\r\n", "Transfer-Encoding: chunked, gzip\r\n"},
         false,
         ""},
        {"a length that is no number",
         {"HTTP/1.1 200 OK\r\n", "Content-Length: many\r\n"},
         false,
         ""},
        {"the redirect had a length, the last response none",
         {"HTTP/1.1 302 Found\r\n", "Content-Length: 0\r\n", "Location: https://b/x\r\n", "\r\n",
          "HTTP/1.1 200 OK\r\n", "\r\n"},
         false,
         ""},
        {"a refused redirect keeps its location",
         {"HTTP/1.1 301 Moved\r\n", "Location: http://a.example/x\r\n"},
         false,
         "http://a.example/x"},
    };
    for (const auto& c : cases) {
        // Fresh headers for each case, so that no framing carries over from the previous one.
        ResponseHeaders headers;
        for (const char* line : c.lines)
            NoteHeaderLine(line, headers);
        EXPECT_EQ(BodyEndIsKnown(headers.framing), c.endKnown) << c.name;
        EXPECT_EQ(headers.location, c.location) << c.name;
    }
}

}  // namespace
