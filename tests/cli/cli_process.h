// The built orvik-update run as a user would: its output lines and exit status.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "support/test_platform.h"

namespace cli_test {

inline const std::string UPDATER = ORVIK_UPDATE_EXE;
inline const std::filesystem::path DEMO_SUF = ORVIK_DEMO_SUF;
inline const std::string DEMO_NAME = DEMO_SUF.filename().string();
inline const std::string DEMO_DIR = DEMO_SUF.parent_path().string();

struct RunResult {
    int exitCode = -1;
    std::vector<std::string> lines;  // stdout
    std::string err;                 // stderr
};

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();  // a Windows program's text output
        lines.push_back(line);
    }
    return lines;
}

class CliProcess : public testing::Test {
protected:
    // Runs orvik-update in the demonstration folder, so the update file is named bare (its
    // version field is then not moved by an underscore in a folder name).
    RunResult Run(const std::vector<std::string>& args) {
        const std::string outPath = m_dir.Path("stdout.txt");
        const std::string errPath = m_dir.Path("stderr.txt");
        std::vector<std::string> argv{UPDATER};
        argv.insert(argv.end(), args.begin(), args.end());

        // A bound on a hung program, far above the fraction of a second a run takes.
        const ChildResult child = RunChild(argv, DEMO_DIR, outPath, errPath, 120000);
        RunResult r;
        if (!child.ended)
            ADD_FAILURE() << "orvik-update did not end";
        r.exitCode = child.exitCode;
        r.lines = SplitLines(ReadText(outPath));
        // A Windows program's text output ends its lines with CR LF.
        for (char c : ReadText(errPath)) {
            if (c == '\n' && !r.err.empty() && r.err.back() == '\r')
                r.err.back() = '\n';
            else
                r.err += c;
        }
        return r;
    }

    static std::string Joined(const RunResult& r) {
        std::string all;
        for (const std::string& l : r.lines)
            all += l + "\n";
        return all + "stderr: " + r.err;
    }

    // Index of the first line equal to `line` at or after `from`, or -1.
    static int Find(const RunResult& r, const std::string& line, int from = 0) {
        for (int i = from; i < static_cast<int>(r.lines.size()); ++i) {
            if (r.lines[i] == line)
                return i;
        }
        return -1;
    }

    static bool Has(const RunResult& r, const std::string& prefix) {
        for (const std::string& l : r.lines) {
            if (l.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }

    CTestDir m_dir;
};

}  // namespace cli_test
