// What starts a window front end, whichever toolkit draws it: the arguments of one run and the
// two calls main.cpp makes. ui/ (Qt) and ui_win/ (Win32) each implement them.
#pragma once

#include <string>

#include "app/program_host.h"

// What the window runs with. The backends are not owned; they live until the process ends.
struct WindowRun {
    std::string updateFile;  // the command line's file, or empty
    std::string traceFile;   // --trace, or empty
    std::string serverUrl;   // --server: another update server (empty: the configured one)
    ProgramBackends backends;
};

// True when a window system can be reached: DISPLAY or WAYLAND_DISPLAY is set, and always on
// Windows.
bool HasDisplay();

// Shows the window, starts the start-up with the update file (its identification runs on
// the device worker while the window is already on the screen) and runs the window's loop
// until the dialog ends. Returns 0 when it ended with a completed update, 1 when it ended
// otherwise, 2 when the trace file cannot be opened. The caller ends the process at once afterwards
// (workers may still run).
int RunWindow(char* programPath, const WindowRun& run);
