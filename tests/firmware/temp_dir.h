// A private directory per test, removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

class CTestDir {
public:
    CTestDir() {
        std::string pattern = testing::TempDir() + "orvik-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed: " << pattern;
        m_path = pattern;
    }
    CTestDir(const CTestDir&) = delete;
    CTestDir& operator=(const CTestDir&) = delete;
    ~CTestDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }

    std::string Path(const std::string& name) const { return (m_path / name).string(); }

    // Writes `bytes` to `name` through the standard library (not the code under test).
    std::string Write(const std::string& name, std::span<const uint8_t> bytes) const {
        const std::string path = Path(name);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        EXPECT_TRUE(f.good()) << "cannot write " << path;
        return path;
    }

    static std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        EXPECT_TRUE(f.good()) << "cannot read " << path;
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
    }

private:
    std::filesystem::path m_path;
};
