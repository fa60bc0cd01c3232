#include "online/winhttp_downloader.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <vector>

#include "online/download_policy.h"
#include "platform/platform.h"
#include "platform/win_text.h"

namespace {

// Closes a WinHTTP handle on every return path.
class CInternetHandle {
public:
    explicit CInternetHandle(HINTERNET h) : m_h(h) {}
    CInternetHandle(const CInternetHandle&) = delete;
    CInternetHandle& operator=(const CInternetHandle&) = delete;
    ~CInternetHandle() {
        if (m_h)
            WinHttpCloseHandle(m_h);
    }
    HINTERNET get() const { return m_h; }

private:
    HINTERNET m_h;
};

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

struct UrlParts {
    bool secure = false;
    std::string hostUtf8;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
};

// The URL as WinHTTP itself cracks it, so the host judged here is the host it connects to.
// Firmware is written into a device: https only, plain http only where nothing leaves the
// machine. False with `why` set when refused.
bool ParseAllowedUrl(const std::string& url, UrlParts& parts, std::string& why) {
    const std::wstring wide = WideFromUtf8(url);
    URL_COMPONENTS c{};
    c.dwStructSize = sizeof c;
    c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength =
        static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) {
        const std::size_t colon = url.find("://");
        const std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
        std::wstring lower = Lower(WideFromUtf8(scheme));
        if (!scheme.empty() && lower != L"http" && lower != L"https")
            why = *UrlRefusal(scheme, "");
        else
            why = TEXT_NOT_A_URL;
        return false;
    }
    parts.host.assign(c.lpszHostName, c.dwHostNameLength);
    parts.hostUtf8 = Utf8FromWide(parts.host);
    parts.port = c.nPort;
    parts.pathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
    parts.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    if (parts.host.empty()) {
        why = TEXT_NOT_A_URL;
        return false;
    }
    const std::string scheme = Utf8FromWide({c.lpszScheme, c.dwSchemeLength});
    if (const std::optional<std::string> refused = UrlRefusal(scheme, parts.hostUtf8)) {
        why = *refused;
        return false;
    }
    parts.secure = c.nScheme == INTERNET_SCHEME_HTTPS;
    return true;
}

// The response's headers as text (empty when it has none of that kind).
std::wstring QueryText(HINTERNET request, DWORD info) {
    wchar_t text[256] = L"";
    DWORD size = sizeof text;
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return {};
    return text;
}

std::string ErrorText(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "cannot connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server's name is not known";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the server's certificate is not trusted";
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            return "the server did not answer";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was closed";
        default:
            return "WinHTTP error " + std::to_string(error);
    }
}

DownloadResult Failed(DownloadStatus status, std::string detail) {
    return DownloadResult{status, std::move(detail)};
}

// WinHTTP's own time-out; wine's WinHTTP passes on the socket's instead.
bool IsTimeout(DWORD error) {
    return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT;
}

DownloadResult TransferError(DWORD error, CCallback& callback) {
    // A receive bound of the inactivity limit: when it passed, the rule ends the transfer.
    if (IsTimeout(error)) {
        callback.Waited();
        if (!callback.InTime())
            return Failed(DownloadStatus::Aborted, InactivityText());
    }
    return Failed(DownloadStatus::TransferFailed, ErrorText(error));
}

// TLS 1.2 or newer, whatever the system would otherwise allow; a system without TLS 1.3 in
// WinHTTP takes the 1.2 flag alone.
bool RequireTlsFloor(HINTERNET session) {
    static_assert(TLS_FLOOR_MAJOR == 1 && TLS_FLOOR_MINOR == 2);
    constexpr DWORD TLS1_3 = 0x00002000;  // WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
    for (DWORD protocols : {WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | TLS1_3,
                            DWORD{WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2}}) {
        if (WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                             sizeof protocols))
            return true;
    }
    return false;
}

}  // namespace

DownloadResult CWinHttpDownloader::DownloadToFile(const std::string& url, const std::string& path,
                                                  uint64_t maxBytes, CCallback& callback,
                                                  const BodyCheck& check) {
    UrlParts parts;
    std::string why;
    if (!ParseAllowedUrl(url, parts, why))
        return Failed(DownloadStatus::Refused, why);

    // This machine is never reached through a proxy; others use WinHTTP's proxy settings.
    CInternetHandle session(WinHttpOpen(L"orvik-update",
                                        BypassesProxy(parts.hostUtf8)
                                            ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                            : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get())
        return Failed(DownloadStatus::TransferFailed, "WinHTTP could not start");
    if (!RequireTlsFloor(session.get()))
        return Failed(DownloadStatus::TransferFailed, "WinHTTP cannot require TLS 1.2");
    // WinHTTP waits inside its calls: the rule is applied at its bounds.
    const int limitMs = static_cast<int>(callback.WaitBoundMs());
    WinHttpSetTimeouts(session.get(), limitMs, limitMs, limitMs, limitMs);
    CInternetHandle connection(WinHttpConnect(session.get(), parts.host.c_str(), parts.port, 0));
    if (!connection.get())
        return Failed(DownloadStatus::TransferFailed, ErrorText(GetLastError()));
    // The server's current copy, never a cached one.
    CInternetHandle request(
        WinHttpOpenRequest(connection.get(), L"GET", parts.pathAndQuery.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                           WINHTTP_FLAG_REFRESH | (parts.secure ? WINHTTP_FLAG_SECURE : 0)));
    if (!request.get())
        return Failed(DownloadStatus::TransferFailed, ErrorText(GetLastError()));
    // A redirect may not lead away from https; plain http (this machine) is not redirected.
    DWORD policy = parts.secure ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    DWORD redirects = 5;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    const wchar_t headers[] = L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
    if (!WinHttpSendRequest(request.get(), headers, static_cast<DWORD>(-1L),
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        return TransferError(GetLastError(), callback);
    }

    DWORD code = 0;
    DWORD size = sizeof code;
    if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
        return Failed(DownloadStatus::TransferFailed, ErrorText(GetLastError()));
    // A redirect that was not followed: to plain http, the policy refused it.
    const std::wstring location = Lower(QueryText(request.get(), WINHTTP_QUERY_LOCATION));
    if (code / 100 == 3 && location.rfind(L"http:", 0) == 0)
        return Failed(DownloadStatus::Refused, std::string(TEXT_REDIRECT_REFUSED));
    if (code != 200)
        return Failed(DownloadStatus::HttpError, HttpStatusText(static_cast<long>(code)));
    // The length as text: not every WinHTTP gives it as a 64-bit number.
    const std::wstring lengthText = QueryText(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
    ResponseHeaders framing;
    NoteHeaderLine(Utf8FromWide(QueryText(request.get(), WINHTTP_QUERY_VERSION)), framing);
    NoteHeaderLine("Content-Length: " + Utf8FromWide(lengthText), framing);
    NoteHeaderLine("Transfer-Encoding: " +
                       Utf8FromWide(QueryText(request.get(), WINHTTP_QUERY_TRANSFER_ENCODING)),
                   framing);
    if (!BodyEndIsKnown(framing.framing))
        return Failed(DownloadStatus::TransferFailed, std::string(TEXT_NO_LENGTH));
    const bool hasLength = framing.framing.hasLength;
    uint64_t announced = 0;
    if (hasLength) {
        wchar_t* end = nullptr;
        announced = std::wcstoull(lengthText.c_str(), &end, 10);
        if (*end != L'\0')
            return Failed(DownloadStatus::TransferFailed, "the server sent a bad length");
    }
    if (hasLength && announced > maxBytes)
        return Failed(DownloadStatus::TooLarge, TooLargeText(maxBytes));

    std::vector<uint8_t> body;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
            return TransferError(GetLastError(), callback);
        if (got == 0)
            break;
        if (!callback.OnProgress())
            return Failed(DownloadStatus::Aborted, InactivityText());
        if (body.size() + got > maxBytes)
            return Failed(DownloadStatus::TooLarge, TooLargeText(maxBytes));
        body.insert(body.end(), chunk.begin(), chunk.begin() + got);
    }
    // A connection closed before the announced length is a cut transfer, not a file.
    if (hasLength && body.size() != announced)
        return Failed(DownloadStatus::TransferFailed, "the transfer was cut short");
    if (check) {
        if (std::optional<std::string> refused = check(body))
            return Failed(DownloadStatus::Rejected, std::move(*refused));
    }
    if (!WriteWholeFile(path, body))
        return Failed(DownloadStatus::CannotWrite, "cannot write " + path);
    return DownloadResult{DownloadStatus::Ok, {}};
}

IDownloader& DefaultDownloader() {
    static CWinHttpDownloader downloader;
    return downloader;
}
