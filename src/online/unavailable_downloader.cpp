#include "online/downloader.h"

namespace {

// The Windows build has no download transport yet (libcurl is not built for it): every
// download fails at once and says why, so the online road ends as it does without a server.
class CUnavailableDownloader final : public IDownloader {
public:
    DownloadResult DownloadToFile(const std::string&, const std::string&, uint64_t,
                                  CCallback&) override {
        return {DownloadStatus::TransferFailed, "downloads are not available in this build"};
    }
};

}  // namespace

IDownloader& DefaultDownloader() {
    static CUnavailableDownloader downloader;
    return downloader;
}
