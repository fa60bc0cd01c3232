// Runs a built program as a user would, its standard output and error captured in files of a
// test directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "support/test_platform.h"

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Output as text, with the line ends of a Windows program's text output made plain.
inline std::string OutputText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
            text += static_cast<char>(bytes[i]);
    }
    return text;
}

inline ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                                const CTestDir& dir) {
    const std::string outPath = dir.Path("stdout.txt");
    const std::string errPath = dir.Path("stderr.txt");
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r;
    // A bound on a hung program, far above the time any run takes.
    const ChildResult child = RunChild(argv, "", outPath, errPath, 120000);
    if (!child.ended)
        ADD_FAILURE() << program << " did not end";
    r.exitCode = child.exitCode;
    r.out = OutputText(CTestDir::Read(outPath));
    r.err = OutputText(CTestDir::Read(errPath));
    return r;
}
