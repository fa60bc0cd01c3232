// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <climits>
#include <memory>

#include "platform/platform.h"
#include "platform/win_text.h"

namespace {

// The Windows conversions take int lengths.
bool FitsInt(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty() || !FitsInt(utf8.size()))
        return {};
    const int len = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, wide.data(), n);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty() || !FitsInt(wide.size()))
        return {};
    const int len = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string utf8(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), len, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::optional<std::string> Utf8FromCodePage(std::string_view text, unsigned codePage) {
    if (text.empty())
        return std::string();
    if (!FitsInt(text.size()))
        return std::nullopt;
    const int len = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), len, nullptr, 0);
    if (n <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text.data(), len, wide.data(), n);
    return Utf8FromWide(wide);
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
    return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // argv is in the ANSI code page, which cannot hold every file name; the wide command
    // line can. It is split by the same rules the C run-time applied to argv.
    int count = 0;
    std::unique_ptr<LPWSTR, decltype(&LocalFree)> wide(
        CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
    if (!wide || count != argc)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(Utf8FromWide(wide.get()[i]));
    return args;
}

std::FILE* OpenFileUtf8(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}

std::string UserDataDirectory() {
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (n > 1) {
        std::wstring dir(n, L'\0');
        const DWORD got = GetEnvironmentVariableW(L"LOCALAPPDATA", dir.data(), n);
        if (got > 0 && got < n) {
            dir.resize(got);
            return Utf8FromWide(dir) + "\\Orvik Firmware Update";
        }
    }
    // Never a folder relative to the working directory: the user's own temporary folder.
    wchar_t temp[MAX_PATH + 1];
    const DWORD got = GetTempPathW(MAX_PATH + 1, temp);
    if (got > 0 && got <= MAX_PATH)
        return Utf8FromWide(std::wstring(temp, got)) + "Orvik Firmware Update";
    return {};
}

// Windows wakes sleepers on its own timer tick; no slack to narrow here.
CPreciseWakeups::CPreciseWakeups() = default;
CPreciseWakeups::~CPreciseWakeups() = default;
