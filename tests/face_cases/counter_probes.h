// What the main window's counter shows for the stopwatch text 00:00:00.000 in its 198 x 28
// control (t 1, L 9): pixels that each window's counter test probes, whatever draws it.
#pragma once

#include "face/static_counter_state.h"

enum class CounterPixel { Lit, Dim, Off };

struct CounterProbe {
    int x, y;
    CounterPixel expect;
};

inline constexpr CounterProbe STOPWATCH_PROBES[] = {
    {2, 1, CounterPixel::Lit},   {8, 1, CounterPixel::Lit},    {9, 1, CounterPixel::Off},
    {1, 5, CounterPixel::Lit},   {10, 5, CounterPixel::Lit},   {5, 12, CounterPixel::Dim},
    {2, 22, CounterPixel::Lit},  {15, 1, CounterPixel::Lit},   {5, 23, CounterPixel::Off},
    {27, 9, CounterPixel::Lit},  {28, 19, CounterPixel::Lit},  {25, 1, CounterPixel::Off},
    {35, 1, CounterPixel::Lit},  {94, 22, CounterPixel::Lit},  {96, 22, CounterPixel::Dim},
    {94, 1, CounterPixel::Dim},  {141, 5, CounterPixel::Lit},  {141, 16, CounterPixel::Lit},
    {142, 5, CounterPixel::Off}, {150, 10, CounterPixel::Off}, {197, 27, CounterPixel::Off},
};
// Segment a of the first cell runs from x 2 to 8 (its end excluded); the colon has no dim 8
// behind it; the decimal point lights the left part of segment d.

// The colour a probe expects of a counter state s.
inline COLORREF CounterProbeColor(const CStaticCounterState& s, CounterPixel p) {
    return p == CounterPixel::Lit   ? s.m_crDigit
           : p == CounterPixel::Dim ? s.DimColor()
                                    : s.m_crBackground;
}
