// What the qemu guest handed back from its console roads (tests/e2e/run-qemu.sh runs the
// guest, then this check with ORVIK_E2E_RESULTS and ORVIK_E2E_IMAGE): for each road the exit
// status and lines of orvik-update, and what orvik-devsim's flash holds at the end, compared
// with the image that was sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "online/sha256.h"

namespace {

struct Road {
    int exitCode = -1;
    std::vector<std::string> out;  // orvik-update's standard output, progress lines left out
    std::vector<std::string> err;
    std::vector<std::string> dev;  // orvik-devsim's standard output
    std::string text;              // the whole block, for failure messages
};

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::map<std::string, Road> ReadRoads(const std::string& path) {
    std::map<std::string, Road> roads;
    std::ifstream in(path);
    std::string current;
    for (std::string line; std::getline(in, line);) {
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon);
        const std::string value = line.substr(colon + 2);
        if (key == "road")
            current = value;
        if (current.empty())
            continue;
        Road& road = roads[current];
        road.text += line + "\n";
        if (key == "exit") {
            road.exitCode = std::atoi(value.c_str());
        } else if (key == "out") {
            road.out.push_back(value);
        } else if (key == "err") {
            road.err.push_back(value);
        } else if (key == "dev") {
            road.dev.push_back(value);
        } else if (key == "end") {
            current.clear();
        }
    }
    return roads;
}

bool HasLineWith(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& l : lines)
        if (l.find(part) != std::string::npos)
            return true;
    return false;
}

std::string ImageDigestLine() {
    std::ifstream in(Env("ORVIK_E2E_IMAGE"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    return "aprom: " + std::to_string(image.size()) + " bytes sha256 " + Sha256Hex(image);
}

struct RoadCase {
    const char* name;
    int exitCode;
    bool imageWritten;  // the device ends in its application with the image in APROM
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::vector<std::string> dev;
};

// The lines of a road that ends with the new version shown.
const std::vector<std::string> COMPLETED = {"status: Firmware update completed.",
                                            "status: Orvik K61 Wired (Ver 1.05)", "closed: IDOK"};

// The roads that guest's roads.sh runs. Exchange 200 falls among the loader's APROM writes.
const RoadCase ROADS[] = {
    {"application",
     0,
     true,
     COMPLETED,
     {},
     {"attached: application 6C20:1A01, 2 interfaces", "removed: restart into the loader",
      "removed: restart into the application"}},
    // The loader leaves for 1.5 s while udevd lags the kernel by 300 ms.
    {"brief-unplug",
     0,
     true,
     {"message: Error Update(2744/8192)!", "closed: IDOK"},
     {},
     {"removed: unplugged for a while"}},
    {"vanish",
     1,
     false,
     {"message: Error Update(2744/8192)!"},
     {"orvik-update: no completed update after 10 s"},
     {"removed: unplugged"}},
    {"silent-loader",
     1,
     false,
     {"message: ERROR: Read fail(110)!", "message: Error Update(2744/8192)!"},
     {"orvik-update: the update did not succeed"},
     {"silent: from exchange 200 on"}},
    // Started in its loader: the loader takes the image and restarts into the application.
    {"loader-start",
     0,
     true,
     COMPLETED,
     {},
     {"attached: loader 6B10:3F00, 1 interface", "removed: restart into the application"}},
    {"loader-start-b",
     0,
     true,
     COMPLETED,
     {},
     {"attached: loader 6B11:3F00, 1 interface", "removed: restart into the application"}},
    {"no-udevd",
     0,
     true,
     {"closed: IDOK"},
     {"come from the kernel's own events"},
     {"removed: restart into the application"}},
};

class GuestRoad : public testing::TestWithParam<RoadCase> {};

TEST_P(GuestRoad, EndsAsExpectedWithTheDeviceHoldingWhatWasSent) {
    const RoadCase& c = GetParam();
    const std::map<std::string, Road> roads = ReadRoads(Env("ORVIK_E2E_RESULTS"));
    const auto it = roads.find(c.name);
    ASSERT_NE(it, roads.end()) << "the guest handed back no road " << c.name;
    const Road& road = it->second;
    SCOPED_TRACE(road.text);
    EXPECT_EQ(road.exitCode, c.exitCode);
    for (const std::string& line : c.out)
        EXPECT_TRUE(HasLineWith(road.out, line)) << line;
    for (const std::string& line : c.err)
        EXPECT_TRUE(HasLineWith(road.err, line)) << line;
    for (const std::string& line : c.dev)
        EXPECT_TRUE(HasLineWith(road.dev, line)) << line;
    const std::string digest = ImageDigestLine();
    if (c.imageWritten) {
        EXPECT_TRUE(HasLineWith(road.dev, "running: application 6C20:1A01"));
        EXPECT_TRUE(HasLineWith(road.dev, digest)) << digest;
    } else {
        EXPECT_FALSE(HasLineWith(road.dev, digest));
        EXPECT_TRUE(HasLineWith(road.dev, "aprom: "));
    }
}

INSTANTIATE_TEST_SUITE_P(Qemu, GuestRoad, testing::ValuesIn(ROADS),
                         [](const testing::TestParamInfo<RoadCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

}  // namespace
