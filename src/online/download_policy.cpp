/*
 * Rules for which URLs and redirects a download may use, and how response headers are read for it.
 * Plain http is allowed only to a loopback host, recognised in strict forms, while https is
 * allowed to any host, and redirects must stay on https. NoteHeaderLine keeps the framing and
 * Location of the last response only, which the downloader examines after the transfer. The
 * remaining functions build the failure messages.
 */
#include "online/download_policy.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "online/downloader.h"

namespace {

// Compares ASCII case-insensitively; each char is cast to unsigned char because tolower is
// undefined for negative values.
bool IEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Empty text is not digits, so a header such as "Content-Length:" with no value does not count as
// a length.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Exactly four decimal parts of 0..255, no leading zeros (which some parsers read as octal):
// the form every URL parser agrees on. Other spellings are not loopback here, so they are
// refused rather than guessed at.
std::optional<std::array<int, 4>> DottedQuad(std::string_view host) {
    std::array<int, 4> parts{};
    for (int i = 0; i < 4; ++i) {
        const size_t dot = i < 3 ? host.find('.') : host.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::string_view part = host.substr(0, dot);
        if (!IsDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0'))
            return std::nullopt;
        // At most three digits, so stoi cannot overflow.
        parts[i] = std::stoi(std::string(part));
        if (parts[i] > 255)
            return std::nullopt;
        host.remove_prefix(i < 3 ? dot + 1 : dot);
    }
    return parts;
}

// ::1 in any of its spellings: eight 16-bit groups (with at most one "::") that are all zero
// but the last, which is 1.
bool IsIpv6Loopback(std::string_view host) {
    // Accepts the address with or without brackets around it.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    std::array<unsigned, 8> groups{};
    const size_t gap = host.find("::");
    auto parse = [](std::string_view text, std::array<unsigned, 8>& out, size_t& count) {
        count = 0;
        if (text.empty())
            return true;
        for (;;) {
            const size_t colon = text.find(':');
            const std::string_view group = text.substr(0, colon);
            // count == 8 rejects a ninth group before it would be written past the array.
            if (group.empty() || group.size() > 4 || count == 8 ||
                !std::all_of(group.begin(), group.end(),
                             [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
                return false;
            out[count++] = static_cast<unsigned>(std::stoul(std::string(group), nullptr, 16));
            if (colon == std::string_view::npos)
                return true;
            text.remove_prefix(colon + 1);
        }
    };
    std::array<unsigned, 8> head{}, tail{};
    size_t nHead = 0, nTail = 0;
    // Without "::", exactly eight groups are needed.
    if (gap == std::string_view::npos) {
        if (!parse(host, head, nHead) || nHead != 8)
            return false;
        groups = head;
    } else {
        // A second "::" is refused; ":::" is caught because a second "::" starts one character
        // after the first. Since "::" stands for at least one group, at most seven may be written
        // out.
        if (host.find("::", gap + 1) != std::string_view::npos ||
            !parse(host.substr(0, gap), head, nHead) || !parse(host.substr(gap + 2), tail, nTail) ||
            nHead + nTail > 7)
            return false;
        std::copy_n(head.begin(), nHead, groups.begin());
        // "::1" parses as no head groups and a one-group tail, which lands in the last slot:
        // groups become seven zeros and a 1, which is loopback.
        std::copy_n(tail.begin(), nTail, groups.end() - static_cast<std::ptrdiff_t>(nTail));
    }
    return std::all_of(groups.begin(), groups.end() - 1, [](unsigned g) { return g == 0; }) &&
           groups.back() == 1;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && IEquals(text.substr(0, prefix.size()), prefix);
}

// Strips spaces and tabs at both ends and CR or LF at the end, because header lines arrive with
// their line break.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

}  // namespace

// Loopback means "localhost" in any case, any 127.x.x.x address in strict dotted form, or ::1.
bool IsLoopbackHost(std::string_view host) {
    if (IEquals(host, "localhost"))
        return true;
    if (const auto quad = DottedQuad(host))
        return (*quad)[0] == 127;
    return IsIpv6Loopback(host);
}

std::optional<std::string> UrlRefusal(std::string_view scheme, std::string_view host) {
    // https is allowed to any host; only plain http is limited to loopback.
    if (IEquals(scheme, "https"))
        return std::nullopt;
    if (!IEquals(scheme, "http"))
        return "the scheme " + std::string(scheme) + " is not allowed (https only)";
    if (!IsLoopbackHost(host)) {
        return "plain http to " + std::string(host) +
               " is refused: firmware is downloaded over https only";
    }
    return std::nullopt;
}

bool MayRedirectTo(std::string_view scheme) {
    return IEquals(scheme, "https");
}

void NoteHeaderLine(std::string_view line, ResponseHeaders& headers) {
    if (StartsWithNoCase(line, "HTTP/")) {
        // A new response (after a redirect or an interim one): only the last one counts.
        headers = ResponseHeaders{};
        // The version is the text between "HTTP/" and the first space: "HTTP/2 200" gives "2",
        // which counts as HTTP/2 or later, and "HTTP/1.1 301" gives "1.1". Without a space, the
        // substr count runs past the end and is clamped to the rest of the line.
        const std::string_view version = line.substr(5, line.find(' ') - 5);
        headers.framing.http2OrLater = !version.empty() && version[0] >= '2' && version[0] <= '9';
        return;
    }
    const size_t colon = line.find(':');
    // Lines without a colon, such as the blank line ending the headers, change nothing.
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (IEquals(name, "Content-Length")) {
        // A later Content-Length line overrides an earlier one, and a value that is not all digits
        // clears hasLength.
        headers.framing.hasLength = IsDigits(value);
    } else if (IEquals(name, "Transfer-Encoding")) {
        // The last coding decides how the body ends ("gzip, chunked" is chunked).
        const size_t comma = value.rfind(',');
        const std::string_view last =
            Trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
        headers.framing.chunked = IEquals(last, "chunked");
    } else if (IEquals(name, "Location")) {
        // Kept as sent, so SchemeOf can later judge a redirect that libcurl refused.
        headers.location = std::string(value);
    }
}

std::string TooLargeText(uint64_t maxBytes) {
    return "the file is larger than " + std::to_string(maxBytes) + " bytes";
}

// The limit named in this message comes from the same constant as the connect timeout.
std::string InactivityText() {
    return "no data arrived for more than " + std::to_string(INACTIVITY_LIMIT_SECONDS) + " s";
}

std::string HttpStatusText(long code) {
    return "the server answered HTTP " + std::to_string(code);
}
