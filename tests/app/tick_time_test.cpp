/*
 * Checks the tick-based time and span types: how FormatSpan renders a span through a string of
 * percent codes, how arithmetic combines the statuses of its operands, and how FromDate counts
 * calendar days from 1601. Each case builds its values directly from a status and a tick count, so
 * only the single Now check touches a clock.
 */
#include "app/tick_time.h"

#include <gtest/gtest.h>

namespace {

// Turns the millisecond counts in the tables into ticks, so the cases can be written in
// milliseconds.
constexpr int64_t MS = TICKS_PER_MS;

struct SpanCase {
    int64_t ticks;
    const char* format;
    const char* text;
};

// In the rows below, 25 hours prints 01 for %H and 1 for %D, so hours wrap at a day. -1500 ms
// prints 00:00:01.500 with no sign, and 59999 ms prints 00:59, so seconds are cut and not rounded.
// A # drops the zero padding, so 7 ms gives 007 for %s and 7 for %#s. %% is one percent sign, and
// the unknown %Y is copied as typed.
TEST(FormatSpan, FormatsTheStopwatchTextsAndTheExtendedCodes) {
    const SpanCase cases[] = {
        {0, "%H:%M:%S.%s", "00:00:00.000"},
        {(3600'000 + 2 * 60'000 + 3'456) * MS, "%H:%M:%S.%s", "01:02:03.456"},
        {25 * 3600'000 * MS, "%H:%M:%S.%s", "01:00:00.000"},
        {25 * 3600'000 * MS, "%D %H", "1 01"},
        {-1'500 * MS, "%H:%M:%S.%s", "00:00:01.500"},
        {7 * MS, "%s|%#s", "007|7"},
        {12'345, "%u %#u %n %#n", "234 234 500 500"},
        {9, "%n", "900"},
        {59'999 * MS, "%M:%S", "00:59"},
        {0, "100%% %Y", "100% %Y"},
    };
    for (const SpanCase& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(FormatSpan({TickStatus::Valid, c.ticks}, c.format), c.text);
    }
}

TEST(FormatSpan, NullAndInvalidSpansGiveAnEmptyText) {
    EXPECT_EQ(FormatSpan({TickStatus::Null, 0}, "%H:%M:%S.%s"), "");
    EXPECT_EQ(FormatSpan({TickStatus::Invalid, 0}, "%H:%M:%S.%s"), "");
}

TEST(TickArithmetic, NullWinsOverInvalidWhichWinsOverValid) {
    const CTickTime valid{TickStatus::Valid, 50};
    const CTickTime invalid{TickStatus::Invalid, 0};
    const CTickTime null{TickStatus::Null, 0};
    EXPECT_EQ((valid - CTickTime{TickStatus::Valid, 20}).ticks, 30);
    EXPECT_EQ((valid - invalid).status, TickStatus::Invalid);
    EXPECT_EQ((invalid - null).status, TickStatus::Null);
    EXPECT_EQ((CTickSpan{TickStatus::Valid, 5} + CTickSpan{TickStatus::Valid, 7}).ticks, 12);
    EXPECT_EQ((CTickSpan{TickStatus::Invalid, 5} + CTickSpan{TickStatus::Null, 7}).status,
              TickStatus::Null);
}

TEST(TickTime, CountsDaysOfTheGregorianCalendarFrom1601) {
    EXPECT_EQ(CTickTime::FromDate(1601, 1, 1, 0, 0, 0, 0).ticks, 0);
    // 1970-01-01 is 134774 days after 1601-01-01.
    EXPECT_EQ(CTickTime::FromDate(1970, 1, 1, 0, 0, 0, 0).ticks, 134774 * TICKS_PER_DAY);
    // 1900 is not a leap year, 2000 is.
    EXPECT_EQ(CTickTime::FromDate(1900, 3, 1, 0, 0, 0, 0).ticks -
                  CTickTime::FromDate(1900, 2, 28, 0, 0, 0, 0).ticks,
              TICKS_PER_DAY);
    EXPECT_EQ(CTickTime::FromDate(2000, 3, 1, 0, 0, 0, 0).ticks -
                  CTickTime::FromDate(2000, 2, 28, 0, 0, 0, 0).ticks,
              2 * TICKS_PER_DAY);
    EXPECT_EQ(CTickTime::FromDate(1601, 1, 1, 1, 2, 3, 4).ticks, (3723 * 1000 + 4) * TICKS_PER_MS);
    // A year past the accepted range and a month of 13 both give Invalid instead of a wrapped
    // date.
    EXPECT_EQ(CTickTime::FromDate(29001, 1, 1, 0, 0, 0, 0).status, TickStatus::Invalid);
    EXPECT_EQ(CTickTime::FromDate(2020, 13, 1, 0, 0, 0, 0).status, TickStatus::Invalid);
    EXPECT_EQ(CTickTime::Now().status, TickStatus::Valid);
}

}  // namespace
