// What the console shows: one line per event ("status: ", "info: ", "progress: ",
// "message: ", "closed: "), or a redrawn progress bar on a terminal. Every call may come from
// any thread; lines never interleave. Each line is flushed as it is written, so a reader of
// a pipe sees it at once.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "app/update_view.h"
#include "platform/mutex.h"

class CConsolePrinter {
public:
    // `out` is not owned and must outlive the printer. With `drawBar`, progress positions
    // redraw one bar line in place instead of printing "progress:" lines.
    CConsolePrinter(std::FILE* out, bool drawBar);

    // Prints the status and the information line when they differ from what was last printed
    // (both start empty, so an empty text is never printed first).
    void ShowTexts(const std::string& status, const std::string& info) EXCLUDES(m_mutex);
    void ProgressRange(int lo, int hi) EXCLUDES(m_mutex);
    void Progress(int pos) EXCLUDES(m_mutex);
    void Message(const std::string& text) EXCLUDES(m_mutex);
    void Closed(DialogResult result) EXCLUDES(m_mutex);
    // Ends a bar line in progress and flushes.
    void Finish() EXCLUDES(m_mutex);

    // Newlines inside a text become blanks, so every event stays one line.
    static std::string OneLine(const std::string& text);

private:
    void LineLocked(const std::string& line) REQUIRES(m_mutex);
    void EndBarLocked() REQUIRES(m_mutex);

    CMutex m_mutex;
    std::FILE* m_out;  // written under m_mutex
    const bool m_bDrawBar;
    bool m_bBarOpen GUARDED_BY(m_mutex) = false;
    std::string m_strStatus GUARDED_BY(m_mutex);
    std::string m_strInfo GUARDED_BY(m_mutex);
    int m_nLo GUARDED_BY(m_mutex) = 0;
    int m_nHi GUARDED_BY(m_mutex) = 100;
};
