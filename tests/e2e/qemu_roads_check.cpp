// What the qemu guest handed back from its console roads (tests/e2e/run-qemu.sh runs the
// guest, then this check with ORVIK_E2E_RESULTS and ORVIK_E2E_IMAGE): for each road the exit
// status and lines of orvik-update, and what orvik-devsim's flash holds at the end (read back
// from its state file on the roads that keep one), compared with the image that was sent.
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
    std::vector<std::string> dev;   // orvik-devsim's standard output
    int devExit = -1;               // how orvik-devsim ended, on roads with a state file
    std::vector<std::string> show;  // what orvik-devsim --show read from that file after
    std::string text;               // the whole block, for failure messages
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
        } else if (key == "devexit") {
            road.devExit = std::atoi(value.c_str());
        } else if (key == "show") {
            road.show.push_back(value);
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
    // Roads with a state file: how orvik-devsim ended (137: killed), and the lines --show
    // read from the file, where the device's flash is checked instead of in `dev`.
    int devExit = -1;
    std::vector<std::string> show = {};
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
    // orvik-devsim killed at its 370th exchange, once the loader has carried out the 75th
    // write packet (56 bytes each): the device is left in its loader, APROM half written.
    {.name = "devsim-killed",
     .exitCode = 1,
     .imageWritten = false,
     .out = {"message: ERROR: Read fail(19)!", "message: Error Update(4144/8192)!",
             "status: The device was disconnected. Plug it in again and the update resumes."},
     .err = {"orvik-update: no completed update after 10 s"},
     .dev = {"attached: application 6C20:1A01, 2 interfaces", "removed: restart into the loader",
             "attached: loader 6B10:3F00, 1 interface"},
     .devExit = 128 + 9,  // SIGKILL
     .show = {"running: loader 6B10:3F00", "aprom: 4200 bytes"}},
    // Started again on the same state: the device is back in its loader, and the unmodified
    // program's second run takes it from there.
    {.name = "devsim-killed-again",
     .exitCode = 0,
     .imageWritten = true,
     .out = COMPLETED,
     .err = {},
     .dev = {"attached: loader 6B10:3F00, 1 interface", "removed: restart into the application"},
     .devExit = 0},
    {"no-udevd",
     0,
     true,
     {"closed: IDOK"},
     {"come from the kernel's own events"},
     {"removed: restart into the application"}},
};

// A failing case is named by its road, not by its bytes.
void PrintTo(const RoadCase& c, std::ostream* os) {
    *os << c.name;
}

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
    const bool onStateFile = c.devExit >= 0;
    if (onStateFile) {
        EXPECT_EQ(road.devExit, c.devExit);
    }
    for (const std::string& line : c.show)
        EXPECT_TRUE(HasLineWith(road.show, line)) << line;
    const std::vector<std::string>& flash = onStateFile ? road.show : road.dev;
    const std::string digest = ImageDigestLine();
    if (c.imageWritten) {
        EXPECT_TRUE(HasLineWith(flash, "running: application 6C20:1A01"));
        EXPECT_TRUE(HasLineWith(flash, digest)) << digest;
    } else {
        EXPECT_FALSE(HasLineWith(flash, digest));
        EXPECT_TRUE(HasLineWith(flash, "aprom: "));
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
