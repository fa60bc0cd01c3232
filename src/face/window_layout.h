// The main window's fixed geometry: its size and placement, where each control stands, the
// caption texts' rectangles and what a change of each display text repaints. Plain values,
// shared by the window and its tests.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "app/update_view.h"

inline constexpr const char* WINDOW_TITLE = "Orvik Firmware Update";
// Shown on the status line of a window started without a file, until a status replaces it.
inline constexpr const char* IDLE_HINT = "Drop an update file here or click UPDATE";

// The face is the background picture: the window is exactly its size.
inline constexpr int WINDOW_WIDTH = 461;
inline constexpr int WINDOW_HEIGHT = 249;

struct WindowPoint {
    int x, y;
    friend bool operator==(const WindowPoint&, const WindowPoint&) = default;
};

// Top-left corner on a work area whose right and bottom edges (exclusive) are given. Only
// those two edges count, each half rounded toward zero, so a task bar on the left or the top
// does not move the window.
WindowPoint WindowOrigin(int workRight, int workBottom, int width, int height);

// A rectangle as x, y, width, height in client pixels.
struct LayoutBox {
    int x, y, width, height;
};

enum class ControlKind { PushButton, ImageButton, Progress, Counter, Edit, Static, ListBox };

struct ControlPlace {
    int id;  // control id; 0 for the two unnamed labels
    ControlKind kind;
    std::string_view text;  // the template's text
    LayoutBox box;          // client pixels
    bool shownAtStart;
};

// Control ids the window's code names.
enum : int {
    IDC_EDIT_INFO = 1000,
    IDC_LIST_UPGRADE = 1001,
    IDC_LIST_SECOND = 1002,
    IDC_EDIT_NOTES = 1003,
    IDC_PROGRESS = 1334,
    IDC_COUNTER = 1537,
};

// Every control of the window: the five placed in pixels, then the template's others at
// their dialog-unit places converted with the dialog font's base units (6 x 13 pixels).
// Only the close button, the update button and the progress bar are shown at start.
const std::array<ControlPlace, 22>& WindowControls();
const ControlPlace* FindControl(int id);

// Dialog units to pixels with the base units above.
LayoutBox DialogUnitsToPixels(int x, int y, int width, int height);

// The caption texts: the title, then the three display texts.
enum class CaptionText { Title, FileVersion, Status, Info };
struct CaptionPlace {
    CaptionText text;
    int fontPixels;  // 18 for the title, 16 for the others
    bool blue;       // royal blue; white otherwise
    LayoutBox box;
};
const std::array<CaptionPlace, 4>& CaptionPlaces();

// What a change of a display text repaints (the whole client area for the version text).
ViewRect RepaintRect(CaptionText text);
