// What every downloader allows, in one place: the URLs it may fetch, where a redirect may
// lead, which connections skip a proxy, the oldest TLS it accepts, and when a response's body
// is known to be whole. The transports (libcurl, WinHTTP) parse URLs and headers their own
// way and ask here; the texts they report come from here, so both say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// ---- URLs ----

// localhost (any case), 127.0.0.0/8 in dotted-quad form, ::1 (bracketed or not).
bool IsLoopbackHost(std::string_view host);

// Firmware is written into a device: https only, plain http only where nothing leaves the
// machine. nullopt when a request to `scheme`://`host` is allowed, else why not (one line).
std::optional<std::string> UrlRefusal(std::string_view scheme, std::string_view host);

// A text that cannot be parsed as a URL.
inline constexpr std::string_view TEXT_NOT_A_URL = "not a valid URL";

// A redirect may lead only to https, whatever the first request's scheme was.
bool MayRedirectTo(std::string_view scheme);
inline constexpr std::string_view TEXT_REDIRECT_REFUSED =
    "the server redirected to plain http, which is refused: firmware is downloaded over "
    "https only";

// Connections to this machine never go through a proxy (a proxy would see and could change
// what the loopback rule lets through in plain text). Others use the system's proxy settings:
// an https tunnel through a proxy is still verified end to end.
inline bool BypassesProxy(std::string_view host) {
    return IsLoopbackHost(host);
}

// The oldest TLS accepted, whatever the system's own policy allows.
inline constexpr int TLS_FLOOR_MAJOR = 1;
inline constexpr int TLS_FLOOR_MINOR = 2;
inline constexpr std::string_view TEXT_TLS_TOO_OLD =
    "the server does not offer TLS 1.2 or newer, which is refused";

// ---- Responses ----

// How the end of a response's body is known.
struct BodyFraming {
    bool http2OrLater = false;  // the protocol frames the body itself
    bool hasLength = false;     // Content-Length
    bool chunked = false;       // Transfer-Encoding ending in chunked
};

// The headers of the last response of a transfer, fed one line at a time (redirects and
// interim responses start over at their status line).
struct ResponseHeaders {
    BodyFraming framing;
    std::string location;  // Location, empty when none
};
void NoteHeaderLine(std::string_view line, ResponseHeaders& headers);

// A body whose end is known only by the connection closing may have been cut anywhere: the
// update file carries no length or checksum of its own, so such a body is never taken.
inline bool BodyEndIsKnown(const BodyFraming& framing) {
    return framing.http2OrLater || framing.hasLength || framing.chunked;
}
inline constexpr std::string_view TEXT_NO_LENGTH = "the server did not say how long the file is";

// The texts of the other failures both downloaders report.
std::string TooLargeText(uint64_t maxBytes);
std::string InactivityText();
std::string HttpStatusText(long code);
