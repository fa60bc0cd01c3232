// The index of the pictures a window leaves for its road test (ORVIK_WINDOW_SHOTS): one line
// "FILE<TAB>PROGRESS<TAB>STATUS" per picture in shots.txt, whichever window wrote it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

struct Shot {
    std::string file;
    int progress = 0;
    std::string status;
};

// The lines of the index file (a Windows program's line ends included).
inline std::vector<Shot> ReadShots(const std::string& indexFile) {
    std::vector<Shot> shots;
    std::ifstream index(indexFile);
    for (std::string line; std::getline(index, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::stringstream fields(line);
        Shot s;
        std::string progress;
        std::getline(fields, s.file, '\t');
        std::getline(fields, progress, '\t');
        std::getline(fields, s.status);
        s.progress = std::atoi(progress.c_str());
        shots.push_back(s);
    }
    return shots;
}

inline const Shot* FindShot(const std::vector<Shot>& shots,
                            const std::function<bool(const Shot&)>& match) {
    for (const Shot& s : shots) {
        if (match(s))
            return &s;
    }
    return nullptr;
}
