/*
 * Converts dates and a monotonic millisecond clock into 100-nanosecond tick counts, and formats
 * spans of those ticks. Each value carries a status, and arithmetic on two values goes through
 * Combine, so a Null or Invalid operand gives a zero-tick result of that status. FromDate counts
 * the days from 1601-01-01 to the date with a civil-calendar day count, Now feeds it the local
 * broken-down time, and FormatSpan splits a span's magnitude into days, time of day and sub-second
 * digits.
 */
#include "app/tick_time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

CTickSpan Combine(TickStatus a, TickStatus b, int64_t ticks) {
    if (a == TickStatus::Null || b == TickStatus::Null)
        return {TickStatus::Null, 0};
    if (a == TickStatus::Invalid || b == TickStatus::Invalid)
        return {TickStatus::Invalid, 0};
    return {TickStatus::Valid, ticks};
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for negative years too).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so the leap day falls at its end. For 1970-01-01, y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4*146097+135080 equals the 719468 subtracted,
    // so the result is 0.
    y -= m <= 2 ? 1 : 0;
    // This is floor division for negative years, so era*400 never exceeds y.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string Digits(uint64_t v, int width) {
    char buf[32];
    // The value is zero-padded to at least `width` digits; a wider value keeps all its digits.
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

CTickTime CTickTime::FromDate(int year, int month, int day, int hour, int minute, int second,
                              int millisecond) {
    if (year < -29000 || year > 29000 || month < 1 || month > 12) {
        return {TickStatus::Invalid, 0};
    }
    int64_t days = DaysFromCivil(year, month, day) - DaysFromCivil(1601, 1, 1);
    int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return {TickStatus::Valid, seconds * TICKS_PER_SECOND + int64_t{millisecond} * TICKS_PER_MS};
}

CTickTime CTickTime::Now() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    // This is the millisecond within the second. A time before the epoch gives a negative
    // remainder, which the FromDate call moves into 0..999.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return {TickStatus::Invalid, 0};
    return FromDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<int>(ms < 0 ? ms + 1000 : ms));
}

CTickSpan operator-(const CTickTime& a, const CTickTime& b) {
    return Combine(a.status, b.status, a.ticks - b.ticks);
}

CTickSpan operator+(const CTickSpan& a, const CTickSpan& b) {
    return Combine(a.status, b.status, a.ticks + b.ticks);
}

std::string FormatSpan(const CTickSpan& span, std::string_view format) {
    if (span.status != TickStatus::Valid)
        return {};
    // Negating in unsigned arithmetic gives the magnitude even for the most negative int64_t.
    uint64_t t =
        span.ticks < 0 ? 0 - static_cast<uint64_t>(span.ticks) : static_cast<uint64_t>(span.ticks);
    // Example: 12,345,678 ticks give 0 days, 1 second, 234 ms, 567 us and 800 ns. A tick is 100
    // ns, hence the *100.
    const uint64_t days = t / TICKS_PER_DAY;
    const uint64_t secondsOfDay = (t % TICKS_PER_DAY) / TICKS_PER_SECOND;
    const uint64_t ms = (t % TICKS_PER_SECOND) / TICKS_PER_MS;
    const uint64_t us = (t % TICKS_PER_MS) / 10;
    const uint64_t ns = (t % 10) * 100;

    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        // '#' counts as a flag only when a code follows it. It changes only s, u and n; D, H, M, S
        // and %% print the same with or without it.
        bool plain = format[i + 1] == '#' && i + 2 < format.size();
        char code = plain ? format[i + 2] : format[i + 1];
        std::string piece;
        bool known = true;
        switch (code) {
            case 'D':
                piece = std::to_string(days);
                break;
            case 's':
                piece = plain ? std::to_string(ms) : Digits(ms, 3);
                break;
            case 'u':
                piece = plain ? std::to_string(us) : Digits(us, 3);
                break;
            case 'n':
                piece = plain ? std::to_string(ns) : Digits(ns, 3);
                break;
            case 'H':
                piece = Digits(secondsOfDay / 3600, 2);
                break;
            case 'M':
                piece = Digits(secondsOfDay / 60 % 60, 2);
                break;
            case 'S':
                piece = Digits(secondsOfDay % 60, 2);
                break;
            case '%':
                piece.push_back('%');
                break;
            default:
                known = false;
                break;
        }
        // An unknown code copies only the '%', and later iterations copy the characters after it,
        // so "%x" and "%#x" come out unchanged.
        if (!known) {
            out += c;
            continue;
        }
        out += piece;
        i += plain ? 2 : 1;
    }
    return out;
}
