/*
 * Holds the main window's fixed placement data: centring on the work area, conversion of dialog
 * units to pixels, the table of child controls, the caption rectangles, and the area to repaint
 * when a caption changes. The tables are function-local statics, built on first call and returned
 * by reference, so the pointers that FindControl returns stay valid for the rest of the program.
 */
#include "face/window_layout.h"

#include "app/update_dlg.h"

// For example, a work-area right of 1920 and a width of 461 give 960 - 230 = 730.
WindowPoint WindowOrigin(int workRight, int workBottom, int width, int height) {
    // C++ division truncates toward zero, as the formula asks.
    return {workRight / 2 - width / 2, workBottom / 2 - height / 2};
}

LayoutBox DialogUnitsToPixels(int x, int y, int width, int height) {
    // The integer scaling truncates: Du(322, 137, 50, 14) becomes 483, 222, 75, 22.
    auto px = [](int du) { return du * 6 / 4; };
    auto py = [](int du) { return du * 13 / 8; };
    return {px(x), py(y), px(width), py(height)};
}

namespace {

LayoutBox Du(int x, int y, int w, int h) {
    return DialogUnitsToPixels(x, y, w, h);
}

}  // namespace

const std::array<ControlPlace, 22>& WindowControls() {
    using K = ControlKind;
    // The first five places are in pixels, and the two image buttons match the close and update
    // pictures' 27 x 27 and 88 x 35. The rest are dialog units converted through Du. Two unnamed
    // labels share id 0.
    static const std::array<ControlPlace, 22> controls{{
        {ID_CANCEL, K::ImageButton, "Cancel", {415, 10, 27, 27}, true},
        {ID_OPEN, K::ImageButton, "OPEN", {187, 165, 88, 35}, true},
        {IDC_PROGRESS, K::Progress, "", {38, 116, 385, 11}, true},
        {IDC_COUNTER, K::Counter, "", {135, 32, 198, 28}, false},
        {IDC_EDIT_INFO, K::Edit, "", {38, 82, 385, 28}, false},
        {ID_OK, K::PushButton, "OK", Du(322, 137, 50, 14), false},
        {ID_WATCH_START, K::PushButton, "Start", Du(99, 137, 50, 14), false},
        {ID_WATCH_STOP, K::PushButton, "Stop", Du(156, 137, 50, 14), false},
        {ID_DOWNLOAD, K::PushButton, "DOWNLOAD", Du(51, 137, 45, 14), false},
        {IDC_LIST_UPGRADE, K::ListBox, "", Du(212, 96, 160, 22), false},
        {ID_APROM_BOOT, K::PushButton, "ApromBoot", Du(322, 7, 50, 14), false},
        {IDC_LIST_SECOND, K::ListBox, "", Du(7, 79, 141, 58), false},
        {IDC_EDIT_NOTES, K::Edit, "", Du(210, 75, 162, 16), false},
        {ID_LDROM_BOOT, K::PushButton, "LdromBoot", Du(207, 26, 50, 14), false},
        {ID_APROM_CHECK, K::PushButton, "ApromCheck", Du(151, 26, 50, 14), false},
        {IDC_EDIT_PID, K::Edit, "", Du(103, 26, 40, 14), false},
        {IDC_EDIT_VID, K::Edit, "", Du(39, 26, 40, 14), false},
        {0, K::Static, "VID", Du(21, 26, 12, 8), false},
        {0, K::Static, "PID", Du(85, 26, 12, 8), false},
        {IDC_STATIC_VID, K::Static, "VID", Du(37, 15, 39, 8), false},
        {IDC_STATIC_PID, K::Static, "PID", Du(105, 16, 39, 8), false},
        {ID_VER_CHECK, K::PushButton, "VerCheck", Du(322, 26, 50, 14), false},
    }};
    return controls;
}

const ControlPlace* FindControl(int id) {
    // A linear search that returns the first match, so id 0 finds the "VID" label; an unknown id
    // gives nullptr.
    for (const ControlPlace& c : WindowControls()) {
        if (c.id == id)
            return &c;
    }
    return nullptr;
}

const std::array<CaptionPlace, 4>& CaptionPlaces() {
    // The second field matches FontFor's title and caption sizes, 18 and 16. The status rectangle
    // equals the info edit's place.
    static const std::array<CaptionPlace, 4> places{{
        {CaptionText::Title, 18, false, {20, 4, 320, 60}},
        {CaptionText::FileVersion, 16, false, {296, 9, 100, 18}},
        {CaptionText::Status, 16, true, {38, 82, 385, 28}},
        {CaptionText::Info, 16, true, {38, 131, 385, 30}},
    }};
    return places;
}

ViewRect RepaintRect(CaptionText text) {
    // Status and info changes repaint only their named rectangles, while title and file-version
    // changes fall through to the whole window.
    switch (text) {
        case CaptionText::Status:
            return STATUS_RECT;
        case CaptionText::Info:
            return INFO_RECT;
        case CaptionText::Title:
        case CaptionText::FileVersion:
            break;
    }
    return {0, 0, WINDOW_WIDTH, WINDOW_HEIGHT};
}
