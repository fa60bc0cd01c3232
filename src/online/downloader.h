// Downloads from the update server: the inactivity rule (CCallback) and the IDownloader seam.
// Toolkit-free; the real downloader is libcurl's (curl_downloader.h).
#pragma once

#include <cstdint>
#include <string>

// A transfer with no progress for this long is aborted.
inline constexpr int64_t INACTIVITY_LIMIT_SECONDS = 60;

// The inactivity rule of one download, on the clock seam in whole seconds. Lives on the
// downloading thread for the duration of one download; not shared.
class CCallback {
public:
    // The first report is due within INACTIVITY_LIMIT_SECONDS of now.
    CCallback();
    // A progress report (data arrived). False (abort) when it comes more than
    // INACTIVITY_LIMIT_SECONDS after the previous report, or after the start; otherwise the
    // next report is due within the limit from now.
    bool OnProgress();
    // Asked while no data flow. False (abort) once the deadline has passed; the deadline is
    // not moved.
    bool InTime() const;

private:
    static int64_t NowSeconds();
    int64_t m_tDeadline;
};

enum class DownloadStatus {
    Ok,
    Refused,         // the URL is not allowed (plain HTTP to another host, another scheme)
    Aborted,         // the inactivity rule ended the transfer
    TooLarge,        // the body is larger than the caller's limit
    HttpError,       // the server answered with another status than 200
    TransferFailed,  // no connection, a certificate not trusted, a cut transfer, ...
    CannotWrite,     // the local file could not be written
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::TransferFailed;
    std::string detail;  // why it failed, one line for the user; empty on success
    bool Ok() const { return status == DownloadStatus::Ok; }
};

class IDownloader {
public:
    virtual ~IDownloader() = default;
    // Fetches the server's current copy of `url` (no cache) into the file at `path`, whose
    // folder exists. Only https is allowed, and plain http to a loopback address (127.0.0.0/8,
    // ::1, localhost). The file appears complete or not at all: on any failure nothing is
    // left at `path` or beside it, and an earlier file there stays as it was. A body over
    // `maxBytes` fails with TooLarge. `callback` sees every report of data arriving and is
    // asked between them; when it says no, the transfer fails with Aborted. Blocks the
    // calling thread (a worker) until the transfer ends. Thread-safe.
    virtual DownloadResult DownloadToFile(const std::string& url, const std::string& path,
                                          uint64_t maxBytes, CCallback& callback) = 0;
};

// The process-wide real downloader (libcurl, the system's certificate store).
IDownloader& DefaultDownloader();
