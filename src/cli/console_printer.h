// What the console shows: one line per event ("status: ", "info: ", "progress: ",
// "message: ", "closed: "), or a redrawn progress bar on a terminal. Every call may come from
// any thread; lines never interleave. Each line is flushed as it is written, so a reader of
// a pipe sees it at once.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "app/update_view.h"

class CConsolePrinter {
public:
    // `out` is not owned and must outlive the printer. With `drawBar`, progress positions
    // redraw one bar line in place instead of printing "progress:" lines.
    CConsolePrinter(std::FILE* out, bool drawBar);

    // Prints the status and the information line when they differ from what was last printed
    // (both start empty, so an empty text is never printed first).
    void ShowTexts(const std::string& status, const std::string& info);
    void ProgressRange(int lo, int hi);
    void Progress(int pos);
    void Message(const std::string& text);
    void Closed(DialogResult result);
    // Ends a bar line in progress and flushes.
    void Finish();

    // Newlines inside a text become blanks, so every event stays one line.
    static std::string OneLine(const std::string& text);

private:
    void LineLocked(const std::string& line);
    void EndBarLocked();

    std::mutex m_mutex;
    std::FILE* m_out;
    const bool m_bDrawBar;
    bool m_bBarOpen = false;
    std::string m_strStatus;
    std::string m_strInfo;
    int m_nLo = 0;
    int m_nHi = 100;
};
