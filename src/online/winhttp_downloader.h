// The Windows IDownloader: WinHTTP, with the system's certificate store and its checks of
// the server's certificate and name. WinHTTP stays inside winhttp_downloader.cpp.
#pragma once

#include <string>

#include "online/downloader.h"

class CWinHttpDownloader final : public IDownloader {
public:
    DownloadResult DownloadToFile(const std::string& url, const std::string& path,
                                  uint64_t maxBytes, CCallback& callback,
                                  const BodyCheck& check) override;
};
