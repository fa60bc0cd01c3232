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

bool IsLoopbackHost(std::wstring host) {
    if (Lower(host) == L"localhost")
        return true;
    IN_ADDR v4{};
    if (InetPtonW(AF_INET, host.c_str(), &v4) == 1)
        return v4.S_un.S_un_b.s_b1 == 127;
    if (host.size() > 2 && host.front() == L'[' && host.back() == L']')
        host = host.substr(1, host.size() - 2);
    IN6_ADDR v6{};
    return InetPtonW(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct UrlParts {
    bool secure = false;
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
            why = "the scheme " + scheme + " is not allowed (https only)";
        else
            why = "not a valid URL";
        return false;
    }
    parts.host.assign(c.lpszHostName, c.dwHostNameLength);
    parts.port = c.nPort;
    parts.pathAndQuery.assign(c.lpszUrlPath, c.dwUrlPathLength);
    parts.pathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
    if (parts.host.empty()) {
        why = "not a valid URL";
        return false;
    }
    if (c.nScheme == INTERNET_SCHEME_HTTPS) {
        parts.secure = true;
        return true;
    }
    if (c.nScheme != INTERNET_SCHEME_HTTP) {
        why = "the scheme " + Utf8FromWide({c.lpszScheme, c.dwSchemeLength}) +
              " is not allowed (https only)";
        return false;
    }
    if (!IsLoopbackHost(parts.host)) {
        why = "plain http to " + Utf8FromWide(parts.host) +
              " is refused: firmware is downloaded over https only";
        return false;
    }
    return true;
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

DownloadResult TransferError(DWORD error, CCallback& callback) {
    // A receive bound of the inactivity limit: when it passed, the rule ends the transfer.
    if (error == ERROR_WINHTTP_TIMEOUT && !callback.InTime()) {
        return Failed(DownloadStatus::Aborted, "no data arrived for more than " +
                                                   std::to_string(INACTIVITY_LIMIT_SECONDS) + " s");
    }
    return Failed(DownloadStatus::TransferFailed, ErrorText(error));
}

}  // namespace

DownloadResult CWinHttpDownloader::DownloadToFile(const std::string& url, const std::string& path,
                                                  uint64_t maxBytes, CCallback& callback) {
    UrlParts parts;
    std::string why;
    if (!ParseAllowedUrl(url, parts, why))
        return Failed(DownloadStatus::Refused, why);

    CInternetHandle session(WinHttpOpen(L"orvik-update", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get())
        return Failed(DownloadStatus::TransferFailed, "WinHTTP could not start");
    const int limitMs = static_cast<int>(INACTIVITY_LIMIT_SECONDS * 1000);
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
    if (code != 200)
        return Failed(DownloadStatus::HttpError,
                      "the server answered HTTP " + std::to_string(code));
    const std::string limit = "the file is larger than " + std::to_string(maxBytes) + " bytes";
    // The length as text: not every WinHTTP gives it as a 64-bit number.
    wchar_t lengthText[32] = L"";
    size = sizeof lengthText;
    uint64_t announced = 0;
    bool hasLength = WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                                         WINHTTP_HEADER_NAME_BY_INDEX, lengthText, &size,
                                         WINHTTP_NO_HEADER_INDEX);
    if (hasLength) {
        wchar_t* end = nullptr;
        announced = std::wcstoull(lengthText, &end, 10);
        if (end == lengthText || *end != L'\0')
            return Failed(DownloadStatus::TransferFailed, "the server sent a bad length");
    }
    if (hasLength && announced > maxBytes)
        return Failed(DownloadStatus::TooLarge, limit);

    std::vector<uint8_t> body;
    std::vector<uint8_t> chunk(64 * 1024);
    for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got))
            return TransferError(GetLastError(), callback);
        if (got == 0)
            break;
        if (!callback.OnProgress()) {
            return Failed(
                DownloadStatus::Aborted,
                "no data arrived for more than " + std::to_string(INACTIVITY_LIMIT_SECONDS) + " s");
        }
        if (body.size() + got > maxBytes)
            return Failed(DownloadStatus::TooLarge, limit);
        body.insert(body.end(), chunk.begin(), chunk.begin() + got);
    }
    // A connection closed before the announced length is a cut transfer, not a file.
    if (hasLength && body.size() != announced)
        return Failed(DownloadStatus::TransferFailed, "the transfer was cut short");
    if (!WriteWholeFile(path, body))
        return Failed(DownloadStatus::CannotWrite, "cannot write " + path);
    return DownloadResult{DownloadStatus::Ok, {}};
}

IDownloader& DefaultDownloader() {
    static CWinHttpDownloader downloader;
    return downloader;
}
