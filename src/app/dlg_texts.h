// The controller's own texts and a printf-style formatter (internal to app/).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

inline constexpr const char* TEXT_UPDATE_COMPLETED = "Firmware update completed.";    // string 102
inline constexpr const char* TEXT_OPERATION_COMPLETE = "The operation is complete.";  // string 103
inline constexpr const char* TEXT_EXIT_QUESTION = "Updating firmware. \nDo you want to exit?";
inline constexpr const char* TEXT_DEVICE_NOT_FOUND = "I can not find the device.";  // 105
inline constexpr const char* TEXT_TIMER_FAILED = "ERROR: Failed to set timer!";
inline constexpr const char* TEXT_READY = "Ready to update!";
inline constexpr const char* TEXT_IN_PROGRESS = "Update in progress~";
inline constexpr const char* TEXT_UPDATE_START = "Update Start!";
inline constexpr const char* TEXT_ACCESS_DENIED_STATUS = "No permission to open the device.";
inline constexpr const char* TEXT_ACCESS_DENIED =
    "The device is attached, but this user may not open it.\n"
    "Install the udev rule /lib/udev/rules.d/70-orvik-update.rules (the orvik-update package "
    "installs it) and reload udev:\n"
    "  sudo install -m 644 packaging/70-orvik-update.rules /lib/udev/rules.d/\n"
    "  sudo udevadm control --reload\n"
    "  sudo udevadm trigger --subsystem-match=hidraw\n"
    "Then unplug the device and plug it in again.";
inline constexpr const char* TEXT_NOT_RESTARTED =
    "The device did not restart. Unplug it and plug it in again to resume the update.";
inline constexpr const char* TEXT_UPDATE_FAILED =
    "The update failed. Unplug the device and plug it in again to retry, or click UPDATE.";
inline constexpr const char* TEXT_DEVICE_LOST =
    "The device was disconnected. Plug it in again and the update resumes.";
inline constexpr const char* TEXT_DROP_IGNORED =
    "The device is busy: the dropped file was ignored.";
// The information line's answers to the user's "Check for new firmware".
inline constexpr const char* TEXT_CHECKING = "Checking for new firmware\u2026";
inline constexpr const char* TEXT_LATEST = "This is the latest firmware.";
inline constexpr const char* TEXT_CHECK_NOT_OFFERED = "The server has no firmware for this device.";
inline constexpr const char* TEXT_CHECK_NO_DEVICE =
    "No device to check: plug it in and check again.";
inline constexpr const char* TEXT_CHECK_UNREACHABLE = "The update server cannot be reached.";
inline constexpr const char* TEXT_CHECK_REFUSED = "The update server refused the download.";
inline constexpr const char* TEXT_CHECK_UNREADABLE =
    "The firmware list from the server is unreadable.";
inline constexpr const char* TEXT_CHECK_NOT_SAVED = "The firmware list cannot be saved here.";
inline constexpr const char* TEXT_CHECK_BUSY = "The device is busy: check again when it is free.";
inline constexpr const char* TEXT_ONLY_ONE_FILE =
    "Only one file can be processed, only the first file is processed.";
inline constexpr const char* TEXT_DIRECTORY = "Directory is not processed.";
// Follows the file name when a dump could not be saved.
inline constexpr const char* TEXT_DUMP_NOT_SAVED =
    " could not be written. A file that was there before is unchanged.";
// The name offered in the save dialog for an APROM dump.
inline constexpr const char* DUMP_DEFAULT_NAME = "Aprom.bin";
inline constexpr const char* OPEN_FILTER_NAME = "Safe Update Files(suf)";
inline constexpr const char* OPEN_FILTER_PATTERN = "*.suf";
inline constexpr const char* SAVE_TITLE = "File Save";
inline constexpr const char* SAVE_FILTER_NAME = "Bin file";
inline constexpr const char* SAVE_FILTER_PATTERN = "*.BIN";
inline constexpr const char* SAVE_DEFAULT_EXTENSION = "BIN";
inline constexpr const char* STOPWATCH_FORMAT = "%H:%M:%S.%s";

// The format attribute lets the compiler check each call's arguments against its format string.
__attribute__((format(printf, 1, 2))) inline std::string Fmt(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the full text needs, not counting the terminator, even when it
    // truncates into the 512-byte buffer.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    // A negative result is an encoding error, answered with an empty string.
    if (n < 0)
        return {};
    // The text fits only when n is below 512: at n of 512 the terminator would have taken the last
    // byte and cut one character.
    if (static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf used up args, so the list is started again before the second pass.
    va_start(args, format);
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    // The string was sized n + 1 for the terminator; resizing drops it, so a 600-character text
    // gives a 601-byte buffer and a 600-character result.
    out.resize(static_cast<size_t>(n));
    return out;
}

// The update-file error: shown when a file's image cannot be had, with the file's target ids.
inline std::string FileErrorText(unsigned vid, unsigned pid) {
    // %04X pads each id to four upper-case hex digits: vid 0x6C20 and pid 0x1A01 give
    // "(0x6C20,0x1A01)".
    return Fmt("ret DecFirmware Update File Error(0x%04X,0x%04X)", vid, pid);
}
