// Time values of the stopwatch: 100-nanosecond tick counts with a status, and the span
// formatter behind the counter's "%H:%M:%S.%s" text. Plain values, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TickStatus : int32_t { Valid = 0, Invalid = 1, Null = 2 };

inline constexpr int64_t TICKS_PER_MS = 10'000;
inline constexpr int64_t TICKS_PER_SECOND = 10'000'000;
inline constexpr int64_t TICKS_PER_DAY = 864'000'000'000;

struct CTickSpan {
    TickStatus status = TickStatus::Valid;
    int64_t ticks = 0;

    static CTickSpan FromMs(int64_t ms) { return {TickStatus::Valid, ms * TICKS_PER_MS}; }
};

struct CTickTime {
    TickStatus status = TickStatus::Valid;
    int64_t ticks = 0;  // since 1601-01-01 00:00 of the local calendar, or of a clock origin

    // The local wall-clock time to the millisecond; Invalid when the date does not convert.
    static CTickTime Now();
    // A point on a monotonic millisecond clock (IClock::NowMs). The stopwatch measures with
    // it, so that differences are unaffected by changes of the wall clock.
    static CTickTime FromClockMs(int64_t ms) { return {TickStatus::Valid, ms * TICKS_PER_MS}; }
    // Ticks of a local calendar date and time; Invalid for a year outside -29000..29000 or a
    // month outside 1..12.
    static CTickTime FromDate(int year, int month, int day, int hour, int minute, int second,
                              int millisecond);
};

// Null wins over Invalid, Invalid over Valid; otherwise the ticks are subtracted / added.
CTickSpan operator-(const CTickTime& a, const CTickTime& b);
CTickSpan operator+(const CTickSpan& a, const CTickSpan& b);

// Formats the magnitude of the span. Codes: %D / %#D whole days; %s milliseconds (three
// digits), %#s plain; %u microseconds within the millisecond, %#u; %n nanoseconds within the
// microsecond, %#n; %H hours within the day, %M minutes, %S seconds (two digits each); %%.
// Other characters are copied. A Null or Invalid span gives an empty text.
std::string FormatSpan(const CTickSpan& span, std::string_view format);
