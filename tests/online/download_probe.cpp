// One download by the real downloader in a process of its own, for tests that set what
// libcrypto reads once at its start (OPENSSL_CONF). Usage: download_probe URL CA-FILE OUT.
// Prints the status's name on the first line and the detail on the second.
#include <cstdio>
#include <string>

#include "online/curl_downloader.h"

namespace {

const char* StatusName(DownloadStatus status) {
    switch (status) {
        case DownloadStatus::Ok:
            return "Ok";
        case DownloadStatus::Refused:
            return "Refused";
        case DownloadStatus::Aborted:
            return "Aborted";
        case DownloadStatus::TooLarge:
            return "TooLarge";
        case DownloadStatus::HttpError:
            return "HttpError";
        case DownloadStatus::TransferFailed:
            return "TransferFailed";
        case DownloadStatus::CannotWrite:
            return "CannotWrite";
        case DownloadStatus::Rejected:
            return "Rejected";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_probe URL CA-FILE OUT\n");
        return 2;
    }
    CCurlDownloader downloader({.caFile = argv[2], .connectTo = {}});
    CCallback callback;
    const DownloadResult r = downloader.DownloadToFile(argv[1], argv[3], 1u << 20, callback, {});
    std::printf("%s\n%s\n", StatusName(r.status), r.detail.c_str());
    return r.Ok() ? 0 : 1;
}
