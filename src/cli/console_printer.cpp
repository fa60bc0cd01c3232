/*
 * Writes view events to one stream under a mutex, one flushed line each. On a terminal the
 * progress bar is redrawn in place with a carriage return and stays open until the next line or
 * Finish ends it with a newline.
 */
#include "cli/console_printer.h"

#include <algorithm>

namespace {
constexpr int BAR_WIDTH = 40;
}

CConsolePrinter::CConsolePrinter(std::FILE* out, bool drawBar) : m_out(out), m_bDrawBar(drawBar) {}

std::string CConsolePrinter::OneLine(const std::string& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    return line;
}

// A bar line has no newline of its own, so any following line must first close it or it would be
// appended to the bar.
void CConsolePrinter::EndBarLocked() {
    if (!m_bBarOpen)
        return;
    std::fputc('\n', m_out);
    m_bBarOpen = false;
}

void CConsolePrinter::LineLocked(const std::string& line) {
    EndBarLocked();
    std::fputs(line.c_str(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void CConsolePrinter::ShowTexts(const std::string& status, const std::string& info) {
    CMutexLock lock(m_mutex);
    // Only changed texts are printed, so repeated invalidations with the same texts stay silent.
    if (status != m_strStatus) {
        m_strStatus = status;
        LineLocked("status: " + OneLine(status));
    }
    if (info != m_strInfo) {
        m_strInfo = info;
        LineLocked("info: " + OneLine(info));
    }
}

void CConsolePrinter::ProgressRange(int lo, int hi) {
    CMutexLock lock(m_mutex);
    m_nLo = lo;
    m_nHi = hi;
}

void CConsolePrinter::Progress(int pos) {
    CMutexLock lock(m_mutex);
    if (!m_bDrawBar) {
        // Without a bar every position is its own line, including repeated positions.
        LineLocked("progress: " + std::to_string(pos));
        return;
    }
    // An empty or reversed range counts as a span of 1, which avoids a division by zero. Example:
    // range 0..200, pos 50 gives done 50, filled 50*40/200 = 10 and percent 25.
    const int span = m_nHi > m_nLo ? m_nHi - m_nLo : 1;
    const int done = std::clamp(pos - m_nLo, 0, span);
    const int filled = done * BAR_WIDTH / span;
    const int percent = done * 100 / span;
    // The leading carriage return puts the cursor back at the line start, so each bar overwrites
    // the previous one.
    std::string bar = "\r[" + std::string(filled, '#') + std::string(BAR_WIDTH - filled, '.') +
                      "] " + std::to_string(percent) + "%";
    std::fputs(bar.c_str(), m_out);
    std::fflush(m_out);
    m_bBarOpen = true;
}

void CConsolePrinter::Message(const std::string& text) {
    CMutexLock lock(m_mutex);
    LineLocked("message: " + OneLine(text));
}

void CConsolePrinter::Closed(DialogResult result) {
    CMutexLock lock(m_mutex);
    LineLocked(result == DialogResult::Ok ? "closed: IDOK" : "closed: IDCANCEL");
}

void CConsolePrinter::Finish() {
    CMutexLock lock(m_mutex);
    EndBarLocked();
    std::fflush(m_out);
}
