// The real IDownloader: libcurl over HTTPS with the peer's certificate and host name
// verified. libcurl stays inside curl_downloader.cpp.
#pragma once

#include <string>

#include "online/downloader.h"

struct CurlDownloaderOptions {
    // PEM file of the certificates to trust instead of the system's store (empty: the system's).
    std::string caFile;
    // Tests: "HOST:PORT:CONNECT-HOST:CONNECT-PORT" sends a connection for HOST:PORT to the
    // other address (empty HOST or PORT: any), so a URL naming another host never leaves the
    // machine.
    std::string connectTo;
};

class CCurlDownloader final : public IDownloader {
public:
    explicit CCurlDownloader(CurlDownloaderOptions options = {});
    DownloadResult DownloadToFile(const std::string& url, const std::string& path,
                                  uint64_t maxBytes, CCallback& callback,
                                  const BodyCheck& check) override;

private:
    const CurlDownloaderOptions m_options;
};
