// URLs that every downloader refuses before it connects: plain http to another host than
// this machine (however the host is dressed), other schemes, and text that is no URL.
#pragma once

#include <string>
#include <vector>

namespace online_test {

inline std::vector<std::string> RefusedUrls(const std::string& port) {
    return {
        "http://firmware.orvik.example:" + port + "/K61%20new.suf",
        "http://192.0.2.7:" + port + "/K61%20new.suf",
        "http://127.0.0.1.example:" + port + "/K61%20new.suf",
        "http://127.0.0.1@firmware.orvik.example:" + port + "/K61%20new.suf",
        "http://[::ffff:192.0.2.7]:" + port + "/K61%20new.suf",
        "ftp://127.0.0.1:" + port + "/K61%20new.suf",
        "file:///etc/hostname",
        "not a url",
    };
}

}  // namespace online_test
