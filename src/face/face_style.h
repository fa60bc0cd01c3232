// The face's look by role, shared by every window of the program: the pictures' ids, the
// colours, the fonts with their wanted families, and the fixed texts drawn on the face.
// Plain values; each window resolves the families and draws with its own toolkit.
#pragma once

#include <cstdint>

#include "face/color_ref.h"

// Pictures (resource type "PNG") and the icon group.
inline constexpr int IDR_PNG_UPDATE = 131;      // update button face, 88 x 35
inline constexpr int IDR_PNG_CLOSE = 132;       // close button face, 27 x 27
inline constexpr int IDR_PNG_BACKGROUND = 138;  // window background, 461 x 249
inline constexpr int IDI_MAINFRAME = 128;       // icon group

// The progress bar: dark blue on white, its text grey over the remaining part and white over
// the done part.
inline constexpr COLORREF PROGRESS_BAR_COLOR = RGB(31, 78, 127);
inline constexpr COLORREF PROGRESS_BK_COLOR = RGB(255, 255, 255);
inline constexpr COLORREF PROGRESS_TEXT_COLOR = RGB(83, 83, 83);
inline constexpr COLORREF PROGRESS_BAR_TEXT_COLOR = RGB(255, 255, 255);

// Caption texts: the title and the version in white, the status and information lines in
// royal blue.
inline constexpr COLORREF CAPTION_WHITE = RGB(255, 255, 255);
inline constexpr COLORREF CAPTION_BLUE = RGB(65, 105, 225);

// The pictures' colours: the background's field and the bar under the progress bar, the update
// button's face and the close button's square.
inline constexpr COLORREF BACKGROUND_FIELD = RGB(0, 0, 0);
inline constexpr COLORREF BACKGROUND_BAR_GREY = RGB(218, 218, 218);
inline constexpr COLORREF UPDATE_FACE_GREY = RGB(94, 94, 94);
inline constexpr COLORREF CLOSE_FACE_WHITE = RGB(255, 255, 255);

// The update button's face text, its colour and DrawText format (centred, vertically
// centred, single line).
inline constexpr const char* UPDATE_FACE_TEXT = "UPDATE";
inline constexpr COLORREF UPDATE_FACE_TEXT_COLOR = RGB(255, 255, 255);
inline constexpr uint32_t DT_BUTTON_FACE = 0x25;

// The face's right-click menu entry.
inline constexpr const char* CHECK_FIRMWARE_MENU_TEXT = "Check for new firmware";

// The counter on the main window has no band under its digits.
inline constexpr bool COUNTER_SHOWS_BAR = false;

// Fonts by role: the family the face was drawn for, its size and weight. A window falls back
// to families it has when the wanted one is missing.
enum class FontRole {
    Title,       // "Orvik Firmware Update" on the face
    Caption,     // the version, status and information lines
    ButtonFace,  // the update button's "UPDATE"
    Dialog,      // the dialog font that the progress bar's text inherits
};
// The smallest pixel size a caption text is shrunk to so that it fits its rectangle.
inline constexpr int CAPTION_MIN_PIXELS = 11;

struct RoleFont {
    const char* family;
    int pixels;  // the caption fonts' em size; the GDI fonts' cell height
    bool bold;
};
constexpr RoleFont FontFor(FontRole role) {
    switch (role) {
        case FontRole::Title:
            return {"Ebrima", 18, true};
        case FontRole::Caption:
            return {"Ebrima", 16, true};
        case FontRole::ButtonFace:
            return {"Aria", 12, true};
        case FontRole::Dialog:
            break;
    }
    return {"MS Shell Dlg", 11, false};  // 8 points
}
