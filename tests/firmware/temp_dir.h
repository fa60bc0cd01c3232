// A private directory per test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

class CTestDir {
public:
    CTestDir() {
        // A fresh name each time: create_directory fails for one that exists.
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::filesystem::path candidate = std::filesystem::path(testing::TempDir()) /
                                                    ("orvik-test-" + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                m_path = candidate;
                return;
            }
        }
        ADD_FAILURE() << "cannot create a folder in " << testing::TempDir();
    }
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;
    ~CTestDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    // UTF-8, like every file name in the program.
    std::string Path(const std::string& name) const {
        return Utf8FromPath(m_path / PathFromUtf8(name));
    }

    // Writes `bytes` to `name` through the standard library (not the code under test).
    std::string Write(const std::string& name, std::span<const uint8_t> bytes) const {
        const std::string path = Path(name);
        std::ofstream f(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(f.good()) << "cannot write " << path;
        return path;
    }

    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream f(PathFromUtf8(path), std::ios::binary);
        EXPECT_TRUE(f.good()) << "cannot read " << path;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

private:
    std::filesystem::path m_path;
};
