// Platform services for tests: running a built program as a user would, and a pipe that
// stands where a file or a device is expected.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct ChildResult {
    bool ended = false;  // false: it did not end within the bound and was killed
    int exitCode = -1;
};

// Runs argv[0] with the arguments argv[1..] (UTF-8) in `workDir` (the current folder when
// empty), with an empty standard input and standard output and error written to the files
// `outPath` and `errPath`. Waits at most timeoutMs, then kills it.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& workDir,
                     const std::string& outPath, const std::string& errPath, int timeoutMs);

// A pipe that nobody writes, where a file name is expected: a FIFO inside `dir` on Linux, a
// named pipe (its name not inside `dir`) on Windows. It lives as long as the object.
class CPipeStandIn {
public:
    explicit CPipeStandIn(const std::string& dir);
    ~CPipeStandIn();
    CPipeStandIn(const CPipeStandIn&) = delete;
    CPipeStandIn& operator=(const CPipeStandIn&) = delete;

    bool ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    bool m_ok = false;
    void* m_handle = nullptr;  // Windows: the pipe's server end
};
