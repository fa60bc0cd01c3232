#include <windows.h>

#include <atomic>

#include "platform/win_text.h"
#include "support/test_platform.h"

namespace {

// One argument as CommandLineToArgvW and the C run-time split it again.
std::wstring QuoteArgument(const std::wstring& arg) {
    // Arguments with no space, tab, newline, vertical tab or quote pass unquoted; an empty one
    // still needs quotes to survive as an argument.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

HANDLE InheritableFile(const std::string& path, DWORD access, DWORD disposition) {
    // The TRUE inherit flag lets CreateProcessW, called with inheritance on, pass these handles to
    // the child.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(WideFromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& workDir,
                     const std::string& outPath, const std::string& errPath, int timeoutMs) {
    ChildResult r;
    std::wstring commandLine;
    for (const std::string& a : argv)
        commandLine += (commandLine.empty() ? L"" : L" ") + QuoteArgument(WideFromUtf8(a));
    const HANDLE in = InheritableFile("NUL", GENERIC_READ, OPEN_EXISTING);
    const HANDLE out = InheritableFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
    const HANDLE err = InheritableFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = WideFromUtf8(workDir);
    const bool started = in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE &&
                         err != INVALID_HANDLE_VALUE &&
                         CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    // The parent's copies are closed on both paths; a started child keeps its own inherited
    // handles.
    for (HANDLE h : {in, out, err}) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
    if (!started)
        return r;
    if (WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        r.ended = true;
        r.exitCode = static_cast<int>(code);
    } else {
        // On timeout ended stays false, and the infinite wait makes sure the process is gone
        // before its handles close.
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return r;
}

// The folder is unused: a named pipe lives in the pipe namespace, not in a folder.
CPipeStandIn::CPipeStandIn(const std::string&) {
    static std::atomic<int> counter{0};
    m_path = "\\\\.\\pipe\\orvik-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(counter++);
    const HANDLE h = CreateNamedPipeW(
        WideFromUtf8(m_path).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    m_ok = h != INVALID_HANDLE_VALUE;
    if (m_ok)
        m_handle = h;
}

CPipeStandIn::~CPipeStandIn() {
    if (m_ok)
        CloseHandle(static_cast<HANDLE>(m_handle));
}
