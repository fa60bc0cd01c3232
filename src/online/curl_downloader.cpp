/*
 * Downloads one URL into memory with libcurl and writes it to a file only after every check has
 * passed. ParseAllowedUrl parses the URL with libcurl's own parser and applies UrlRefusal before
 * any transfer handle exists. DownloadToFile then configures an easy handle whose callbacks
 * OnData, OnHeader and OnTransferInfo share one Transfer record through their user pointers. After
 * curl_easy_perform the outcome is classified in a fixed order: size cap, callback abort, refused
 * redirect, old TLS, other transport errors, HTTP status, body framing, the caller's check, and
 * finally the file write.
 */
#include "online/curl_downloader.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "firmware/suf_file.h"
#include "online/download_policy.h"

namespace {

// Lets one unique_ptr alias release each libcurl handle type, choosing the matching cleanup call
// by overload on the pointer type.
struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// Holds a string that curl_url_get allocated and frees it with curl_free when it goes out of
// scope, so every early return of ParseAllowedUrl releases what was fetched.
struct CurlPart {
    char* text = nullptr;
    ~CurlPart() { curl_free(text); }
};

// The URL as libcurl itself parses it, so the host judged here is the host it connects to.
// nullptr with `why` set when the policy refuses it.
CurlPtr<CURLU> ParseAllowedUrl(const std::string& url, std::string& host, std::string& why) {
    CurlPtr<CURLU> u(curl_url());
    CurlPart scheme, hostPart;
    // An allocation failure, an unparsable URL and a URL without a scheme or host all give the
    // same TEXT_NOT_A_URL reason.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK ||
        curl_url_get(u.get(), CURLUPART_HOST, &hostPart.text, 0) != CURLUE_OK) {
        why = TEXT_NOT_A_URL;
        return nullptr;
    }
    // The host is handed back even when the policy then refuses the URL; on success the caller
    // uses it for the proxy decision.
    host = hostPart.text;
    if (const std::optional<std::string> refused = UrlRefusal(scheme.text, host)) {
        why = *refused;
        return nullptr;
    }
    return u;
}

std::string SchemeOf(const std::string& url) {
    const size_t colon = url.find(':');
    return colon == std::string::npos ? std::string() : url.substr(0, colon);
}

// State shared by the three callbacks for one transfer; lastNow is the downloaded byte count at
// the last progress report, and aborted records whether the last progress callback asked to stop.
struct Transfer {
    std::vector<uint8_t> body;
    uint64_t maxBytes = 0;
    bool tooLarge = false;
    curl_off_t lastNow = 0;
    CCallback* callback = nullptr;
    bool aborted = false;
    ResponseHeaders headers;  // of the last response
};

// Every header line of every response, redirects and interim ones included, goes to
// NoteHeaderLine; returning the full size keeps the transfer going.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    NoteHeaderLine(std::string_view(data, size * count), static_cast<Transfer*>(user)->headers);
    return size * count;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // With maxBytes 1000, a body of 960 bytes and a 50-byte chunk, 1010 exceeds the cap and the
    // chunk is refused whole, so body never holds more than maxBytes.
    if (t->body.size() + n > t->maxBytes) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->body.insert(t->body.end(), data, data + n);
    return n;
}

// libcurl calls this often while data flow and about once a second while they do not: new
// bytes are a progress report, a call without them only checks the deadline, so a stalled
// transfer is ended by the inactivity rule instead of hanging.
int OnTransferInfo(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    bool goOn;
    if (now > t->lastNow) {
        t->lastNow = now;
        goOn = t->callback->OnProgress();
    } else {
        t->callback->Waited();
        goOn = t->callback->InTime();
    }
    // Set on every call, so it reflects the last answer; returning 1 makes libcurl end with
    // CURLE_ABORTED_BY_CALLBACK.
    t->aborted = !goOn;
    return goOn ? 0 : 1;
}

DownloadResult Failed(DownloadStatus status, std::string detail) {
    return DownloadResult{status, std::move(detail)};
}

}  // namespace

CCurlDownloader::CCurlDownloader(CurlDownloaderOptions options) : m_options(std::move(options)) {
    static std::once_flag once;
    // The global init runs once for all instances, even when several downloaders are created from
    // different threads.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DownloadResult CCurlDownloader::DownloadToFile(const std::string& url, const std::string& path,
                                               uint64_t maxBytes, CCallback& callback,
                                               const BodyCheck& check) {
    std::string why, host;
    CurlPtr<CURLU> u = ParseAllowedUrl(url, host, why);
    if (!u)
        return Failed(DownloadStatus::Refused, why);

    CurlPtr<CURL> h(curl_easy_init());
    if (!h)
        return Failed(DownloadStatus::TransferFailed, "libcurl could not start");
    Transfer t;
    t.maxBytes = maxBytes;
    t.callback = &callback;
    // libcurl writes its detailed error text here; starting empty lets error[0] tell whether it
    // wrote anything.
    char error[CURL_ERROR_SIZE] = "";
    // The server's current copy, never a cached one.
    CurlPtr<curl_slist> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
    // curl_slist_append returns the list's new head, so ownership is released for the call and
    // taken back by reset.
    headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
    CurlPtr<curl_slist> connectTo;
    if (!m_options.connectTo.empty())
        connectTo.reset(curl_slist_append(nullptr, m_options.connectTo.c_str()));

    CURL* c = h.get();
    // The transfer uses the handle that was already parsed and judged, not a second parse of the
    // string.
    curl_easy_setopt(c, CURLOPT_CURLU, u.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may not lead away from https.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // libcurl reads the proxy variables itself; this machine is never reached through one.
    if (BypassesProxy(host))
        curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Ties the hard-coded TLS 1.2 minimum below to the policy constants: changing them stops the
    // build until these options match.
    static_assert(TLS_FLOOR_MAJOR == 1 && TLS_FLOOR_MINOR == 2);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host being connected to.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_options.caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, m_options.caFile.c_str());
    if (connectTo)
        curl_easy_setopt(c, CURLOPT_CONNECT_TO, connectTo.get());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "orvik-update");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Only the connect phase has a time limit here; once data flow, stalls are ended by
    // OnTransferInfo instead.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(INACTIVITY_LIMIT_SECONDS));
    // Lets libcurl refuse early when the server announces a larger size; OnData still enforces the
    // cap for bodies that arrive without a length.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // The transfer-info callback is only called while progress reporting is on.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnTransferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // Checked first because OnData's 0 return surfaces as a write error, not as a size error.
    if (t.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return Failed(DownloadStatus::TooLarge, TooLargeText(maxBytes));
    // A callback abort counts as inactivity only when OnTransferInfo itself asked to stop.
    if (rc == CURLE_ABORTED_BY_CALLBACK && t.aborted)
        return Failed(DownloadStatus::Aborted, InactivityText());
    // A redirect the policy refuses ends in libcurl's "protocol not supported".
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && !t.headers.location.empty() &&
        !MayRedirectTo(SchemeOf(t.headers.location)))
        return Failed(DownloadStatus::Refused, std::string(TEXT_REDIRECT_REFUSED));
    // Recognised only by the wording of libcurl's error text.
    if (rc == CURLE_SSL_CONNECT_ERROR && std::strstr(error, "protocol version"))
        return Failed(DownloadStatus::TransferFailed, std::string(TEXT_TLS_TOO_OLD));
    if (rc != CURLE_OK)
        return Failed(DownloadStatus::TransferFailed, error[0] ? error : curl_easy_strerror(rc));
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // Any status other than 200, including other 2xx codes, counts as an HTTP error.
    if (code != 200)
        return Failed(DownloadStatus::HttpError, HttpStatusText(code));
    // A body is accepted only when the last response's framing, as judged by BodyEndIsKnown, shows
    // where it ends, so a cut-off body cannot pass as complete.
    if (!BodyEndIsKnown(t.headers.framing))
        return Failed(DownloadStatus::TransferFailed, std::string(TEXT_NO_LENGTH));
    // The caller's check sees the whole body before anything is written, so a refused download
    // leaves an existing file of that name untouched.
    if (check) {
        if (std::optional<std::string> refused = check(t.body))
            return Failed(DownloadStatus::Rejected, std::move(*refused));
    }
    if (!WriteWholeFile(path, t.body))
        return Failed(DownloadStatus::CannotWrite, "cannot write " + path);
    return DownloadResult{DownloadStatus::Ok, {}};
}

// One downloader with default options, built on first use and shared by every caller.
IDownloader& DefaultDownloader() {
    static CCurlDownloader downloader;
    return downloader;
}
