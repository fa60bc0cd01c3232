/*
 * Lets a test's display side take pictures of the window. Each Take repaints the window, writes a
 * numbered request file, waits for the picture and logs one line. FirstPaint records when the
 * first paint happened.
 */
#include "ui_win/win_shots.h"

#include <cstdio>
#include <fstream>

#include "platform/win_text.h"
#include "ui_win/win32.h"

namespace {

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void AppendLine(const std::wstring& path, const std::string& line, bool truncate = false) {
    std::ofstream out(Utf8FromWide(path), truncate ? std::ios::trunc : std::ios::app);
    out << line << '\n';
}

}  // namespace

std::unique_ptr<CWinShots> CWinShots::FromEnvironment() {
    wchar_t folder[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ORVIK_WINDOW_SHOTS", folder, MAX_PATH);
    // 0 means the variable is unset or empty; MAX_PATH or more means it did not fit the buffer.
    if (n == 0 || n >= MAX_PATH)
        return nullptr;
    // The folder may already exist; that failure is ignored.
    CreateDirectoryW(folder, nullptr);
    return std::make_unique<CWinShots>(folder);
}

void CWinShots::FirstPaint() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const unsigned long long ticks =
        (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts 100 ns units since 1601. Dividing by 10000 gives milliseconds, and
    // subtracting the 1601-to-1970 offset gives Unix time.
    const unsigned long long unixMs = ticks / 10000 - 11644473600000ULL;
    AppendLine(m_folder + L"\\first_paint.txt", std::to_string(unixMs), true);
}

void CWinShots::Take(void* hwnd, int progress, const std::string& status) {
    // Repaints the window and its children synchronously and flushes batched GDI calls before the
    // request goes out.
    RedrawWindow(static_cast<HWND>(hwnd), nullptr, nullptr,
                 RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    GdiFlush();
    char name[32];
    // Names run shot-01.png, shot-02.png and so on. The log line is written even when the wait
    // timed out.
    std::snprintf(name, sizeof name, "shot-%02d.png", ++m_nCount);
    const std::wstring file = m_folder + L"\\" + WideFromUtf8(name);
    AppendLine(file + L".request", status, true);
    // Waiting without taking messages still lets the frame reach the display.
    const ULONGLONG until = GetTickCount64() + 10000;
    while (!Exists(file) && GetTickCount64() < until)
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, 0);
    AppendLine(m_folder + L"\\shots.txt",
               std::string(name) + '\t' + std::to_string(progress) + '\t' + status);
}
