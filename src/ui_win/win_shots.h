// For tests only: when ORVIK_WINDOW_SHOTS names a folder, the window asks for a picture of the
// screen each time its status line changes and when the progress bar reaches 50, and appends
// "FILE<TAB>PROGRESS<TAB>STATUS" to shots.txt there, as the Qt window does. The picture is
// taken by the test's display side: the window writes FILE.request and waits (at most 10 s,
// its frame flushed to the display) until FILE exists. It also writes first_paint.txt, the
// wall-clock time of its first paint in milliseconds since 1970. Without the variable
// nothing is written.
#pragma once

#include <memory>
#include <string>

class CWinShots {
public:
    static std::unique_ptr<CWinShots> FromEnvironment();
    explicit CWinShots(std::wstring folder) : m_folder(std::move(folder)) {}

    void Take(void* hwnd, int progress, const std::string& status);
    void FirstPaint();

private:
    std::wstring m_folder;
    int m_nCount = 0;
};
