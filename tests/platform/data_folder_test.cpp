// Where the program keeps its files: the user's data folder from the environment, never a
// folder relative to wherever the program was started.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

#ifndef _WIN32
namespace {

// The variables of one case, set for its duration and put back after.
class CEnvironment {
public:
    explicit CEnvironment(const std::vector<std::pair<const char*, const char*>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name);
            m_saved.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
    }
    ~CEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST(DataFolder, ComesFromAnAbsolutePathInTheEnvironmentOrIsEmpty) {
    const struct {
        const char* name;
        const char* xdgData;
        const char* home;
        const char* runtime;
        const char* folder;
    } cases[] = {
        {"data home", "/d", "/h", "/r", "/d/orvik-update"},
        {"home", nullptr, "/h", "/r", "/h/.local/share/orvik-update"},
        {"relative data home", "d", "/h", "/r", "/h/.local/share/orvik-update"},
        {"runtime folder", nullptr, nullptr, "/run/user/1000", "/run/user/1000/orvik-update"},
        {"relative home", nullptr, "h", nullptr, ""},
        {"nothing", nullptr, nullptr, nullptr, ""},
        {"empty values", "", "", "", ""},
    };
    for (const auto& c : cases) {
        CEnvironment env(
            {{"XDG_DATA_HOME", c.xdgData}, {"HOME", c.home}, {"XDG_RUNTIME_DIR", c.runtime}});
        EXPECT_EQ(UserDataDirectory(), c.folder) << c.name;
    }
}

}  // namespace
#endif
