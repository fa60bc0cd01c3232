// Platform adaptations under one portable interface. File names and all other text are
// UTF-8 inside the program; each platform turns them into what its system calls take
// (wide characters on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// A path from UTF-8 text and back, whatever the system's own narrow encoding is.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// The program's arguments (without the program name) as UTF-8. On Windows they are taken
// from the wide command line, so names outside the ANSI code page arrive whole.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// std::fopen with a UTF-8 file name. nullptr on failure.
std::FILE* OpenFileUtf8(const std::string& path, const char* mode);

// The per-user data folder for files the program keeps (upgrade list, downloads), not
// created here. On Linux $XDG_DATA_HOME/orvik-update, else $HOME/.local/share/orvik-update,
// else the login session's own $XDG_RUNTIME_DIR/orvik-update; each only from an absolute
// path, and empty when none is set (never a folder relative to the working directory). On
// Windows %LOCALAPPDATA%\Orvik Firmware Update (the program's own folder under Program Files
// is not writable), else the same folder in the user's temporary folder.
std::string UserDataDirectory();
// Why nothing can be downloaded when UserDataDirectory() is empty.
inline constexpr const char* TEXT_NO_DATA_FOLDER =
    "there is no folder for downloads: set XDG_DATA_HOME or HOME";

enum class FileReadError { None, CannotOpen, IsDirectory, ReadFailed, TooLarge };

// Reads a whole regular file with one read. Files over maxBytes are refused (TooLarge);
// directories give IsDirectory, other non-regular files (FIFOs, pipes, devices) CannotOpen
// without waiting on them. `out` is written only on None.
FileReadError ReadWholeFile(const std::string& path, std::vector<uint8_t>& out,
                            uint64_t maxBytes = 64ull << 20);

// Creates (or replaces) the file at `path` with exactly `bytes`, whole or not at all: the
// bytes are written to a temporary file in the same folder, flushed to disk and renamed over
// `path`. False on any failure; the temporary file is then removed and an earlier file at
// `path` is left as it was. Every file the program writes goes through here.
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// An open file as the system's write call takes it: a descriptor on POSIX, a HANDLE on
// Windows.
using FileWriteTarget = std::intptr_t;
// The system's write: moves up to n bytes into the file and returns how many, or -1.
std::ptrdiff_t SystemFileWrite(FileWriteTarget file, const void* data, std::size_t n);

// The call that moves bytes into an open file (SystemFileWrite when null, the default).
// Tests put a failing one in place to see a write fail part-way; any thread.
using FileWriteCall = std::ptrdiff_t (*)(FileWriteTarget file, const void* data, std::size_t n);
void SetFileWriteCall(FileWriteCall call);

// While one lives, the calling thread's timed sleeps wake as close to their deadlines as the
// system allows. Linux lets a sleep end up to 50 µs late by default, to wake threads
// together; a thread that keeps time to the microsecond (a simulated device's replies)
// narrows that to 1 µs and gives the default back afterwards. Nothing on Windows.
class CPreciseWakeups {
public:
    CPreciseWakeups();
    ~CPreciseWakeups();
    CPreciseWakeups(const CPreciseWakeups&) = delete;
    CPreciseWakeups& operator=(const CPreciseWakeups&) = delete;

private:
    long m_savedSlackNs = -1;  // the slack to give back (Linux)
};
