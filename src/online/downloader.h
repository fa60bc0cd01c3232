// Downloads from the update server: the inactivity rule (CCallback) and the IDownloader seam.
// Toolkit-free; the real downloader is libcurl's (curl_downloader.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
    // The downloader waited without data since its last report or wait. The system clock
    // moved by itself meanwhile; a virtual one (--simulate --fast) moves only when someone
    // sleeps on it, so the real time waited is carried over to it, NETWORK_WAIT_SPEEDUP times
    // over: a stalled server meets the rule within seconds of wall time there too.
    void Waited();
    // How long a transport that waits inside one call may wait for data before it asks
    // (Waited, then InTime): just over the limit in real time, or that much divided by
    // NETWORK_WAIT_SPEEDUP on a virtual clock.
    int64_t WaitBoundMs() const;

private:
    static int64_t NowSeconds();
    int64_t m_tDeadline;
    int64_t m_realMark;  // real steady time (ms) up to which waiting was carried over
};

// How much faster than real time a network wait moves a virtual clock.
inline constexpr int64_t NETWORK_WAIT_SPEEDUP = 30;

enum class DownloadStatus {
    Ok,
    Refused,         // the URL is not allowed (plain HTTP to another host, another scheme)
    Aborted,         // the inactivity rule ended the transfer
    TooLarge,        // the body is larger than the caller's limit
    HttpError,       // the server answered with another status than 200
    TransferFailed,  // no connection, a certificate not trusted, a cut transfer, ...
    CannotWrite,     // the local file could not be written
    Rejected,        // the body arrived whole but the caller's check refused it
};

struct DownloadResult {
    DownloadStatus status = DownloadStatus::TransferFailed;
    std::string detail;  // why it failed, one line for the user; empty on success
    bool Ok() const { return status == DownloadStatus::Ok; }
};

// Looks at a body that arrived whole before it is written: nullopt to take it, or why not.
using BodyCheck = std::function<std::optional<std::string>(std::span<const uint8_t> body)>;

class IDownloader {
public:
    virtual ~IDownloader() = default;
    // Fetches the server's current copy of `url` (no cache) into the file at `path`, whose
    // folder exists, under the policy of download_policy.h: https only, plain http only to
    // this machine, redirects only to https, no proxy for this machine, TLS 1.2 or newer.
    // The file appears complete or not at all: on any failure nothing is left at `path` or
    // beside it, and an earlier file there stays as it was. A body whose end is known only
    // by the connection closing fails with TransferFailed; one over `maxBytes` with
    // TooLarge; one that `check` (when set) refuses with Rejected and its reason. `callback`
    // sees every report of data arriving and is asked between them; when it says no, the
    // transfer fails with Aborted. Blocks the calling thread (a worker) until the transfer
    // ends. Thread-safe.
    virtual DownloadResult DownloadToFile(const std::string& url, const std::string& path,
                                          uint64_t maxBytes, CCallback& callback,
                                          const BodyCheck& check) = 0;
};

// The process-wide real downloader (libcurl, the system's certificate store).
IDownloader& DefaultDownloader();
