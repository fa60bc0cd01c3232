// The online update of the console front end against the test update server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#ifdef _WIN32
#include <windows.h>

#include "online/local_server_win.h"
#include "platform/win_text.h"
#else
#include "online/local_server.h"
#endif

namespace {

using namespace cli_test;

// The variable that names the user's data directory, and the program's folder in it.
#ifdef _WIN32
constexpr const char* DATA_VARIABLE = "LOCALAPPDATA";
constexpr const char* DATA_FOLDER = "Orvik Firmware Update";
#else
constexpr const char* DATA_VARIABLE = "XDG_DATA_HOME";
constexpr const char* DATA_FOLDER = "orvik-update";
#endif

// The variable's value (UTF-8) for this process; nullopt when it is not set.
std::optional<std::string> GetVariable(const char* name) {
#ifdef _WIN32
    const std::wstring wide = WideFromUtf8(name);
    const DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
    if (n == 0)
        return std::nullopt;
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(wide.c_str(), value.data(), n));
    return Utf8FromWide(value);
#else
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Sets the variable for this process and the programs it starts; nullopt unsets it.
void SetVariable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(WideFromUtf8(name).c_str(),
                            value ? WideFromUtf8(*value).c_str() : nullptr);
#else
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

class CliOnline : public CliProcess {
protected:
    void SetUp() override {
#ifdef _WIN32
        if (!online_test::HostCanServe())
            GTEST_SKIP() << "the test server is the host's python3, which only wine can start";
#endif
        // Downloads land in the user's data directory: the test's own.
        m_dataBefore = GetVariable(DATA_VARIABLE);
        SetVariable(DATA_VARIABLE, m_dir.Path("data"));
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("www/QVNUpdate")));
        std::filesystem::create_directories(PathFromUtf8(m_dir.Path("www/Quolmer")));
        m_server =
            std::make_unique<online_test::CLocalServer>(m_dir.Path("www"), m_dir.Path("requests"));
        ASSERT_NE(m_server->Port(), 0);
    }
    void TearDown() override {
        SetVariable(DATA_VARIABLE, m_dataBefore);
    }
    // The server offers the demonstration file (version bytes 1, 0, 5) as `name` for the K61.
    void Offer(const std::string& name, const std::string& version = "1.0.5") {
        const std::string info = "K61\t0x6C201A01\t" + version + "\t" + name + "\r\n";
        m_dir.Write("www/QVNUpdate/QVNFWInfoV1.txt",
                    std::vector<uint8_t>(info.begin(), info.end()));
        m_dir.Write("www/Quolmer/" + name, CTestDir::Read(DEMO_SUF.string()));
    }
    RunResult RunOnline(std::vector<std::string> args) {
        args.insert(args.begin(), {"--cli", "--fast", "--server", m_server->Url()});
        return Run(args);
    }
    std::vector<std::string> Downloaded() {
        return online_test::FilesIn(m_dir.Path("data") + "/" + DATA_FOLDER);
    }

    std::unique_ptr<online_test::CLocalServer> m_server;
    std::optional<std::string> m_dataBefore;
};

TEST_F(CliOnline, CheckPrintsTheDeviceTheOfferAndWhetherItIsNewer) {
    Offer("K61_0105 demo.suf");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"--check-online", "--simulate"},
         {"info: Ver 1.05 available", "device: Orvik K61 Wired (Ver 1.00)",
          "offered: Ver 1.05 (K61_0105 demo.suf)", "newer: yes"}},
        {{"--check-online", "--simulate=version=01.00.05"},
         {"device: Orvik K61 Wired (Ver 1.05)", "offered: Ver 1.05 (K61_0105 demo.suf)",
          "newer: no"}},
        {{"--check-online", "--simulate=version=02.00.00", "--force"},
         {"info: Ver 1.05 available", "device: Orvik K61 Wired",
          "offered: Ver 1.05 (K61_0105 demo.suf)", "newer: not compared (--force)"}},
        {{"--check-online", "--simulate=pid=E110"},
         {"device: Orvik K87 Tenkeyless", "offered: nothing for this device", "newer: no"}},
    };
    for (const auto& c : cases) {
        const RunResult r = RunOnline(c.args);
        EXPECT_EQ(r.exitCode, 0) << Joined(r);
        EXPECT_EQ(r.lines, c.lines) << Joined(r);
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(Downloaded(), std::vector<std::string>{});  // the info file was deleted
}

TEST_F(CliOnline, DownloadContinuesIntoTheUpdateRoad) {
    Offer("K61_0105 demo.suf");
    const RunResult r = RunOnline({"--download", "--simulate"});
    ASSERT_EQ(r.exitCode, 0) << Joined(r);
    int at = 0;
    for (const char* line : {"newer: yes", "status: Ready to update!", "status: Update Start!",
                             "status: Firmware update completed.",
                             "status: Orvik K61 Wired (Ver 1.05)", "closed: IDOK"}) {
        at = Find(r, line, at);
        ASSERT_GE(at, 0) << "missing in order: " << line << "\n" << Joined(r);
    }
    EXPECT_EQ(Downloaded(), std::vector<std::string>{"K61_0105 demo.suf"});
}

TEST_F(CliOnline, WhatCannotBeDoneIsOneLineOnStandardErrorAndExitsOne) {
    const std::string server = m_server->Url();
    const struct {
        std::vector<std::string> args;
        std::string file;  // offered
        std::string err;
    } cases[] = {
        {{"--download", "--simulate"},
         "404-K61.suf",
         "orvik-update: cannot download " + server +
             "/Quolmer/404-K61.suf: the server answered HTTP 404\n"},
        {{"--download", "--simulate", "--server", "http://firmware.orvik.example"},
         "K61.suf",
         "orvik-update: cannot download "
         "http://firmware.orvik.example/QVNUpdate/QVNFWInfoV1.txt: plain http to "
         "firmware.orvik.example is refused: firmware is downloaded over https only\n"},
        {{"--download", "--simulate=version=01.00.05"},
         "K61.suf",
         "orvik-update: nothing to download (--force downloads all the same)\n"},
        {{"--check-online", "--simulate=vid=1234,pid=5678"},
         "K61.suf",
         "orvik-update: no known device is attached\n"},
        // Half the file, then the connection closed, with no length to tell it was cut.
        {{"--download", "--simulate"},
         "halfeof-K61.suf",
         "orvik-update: cannot download " + server +
             "/Quolmer/halfeof-K61.suf: the server did not say how long the file is\n"},
        // The server stalls for 20 s of wall time: on the virtual clock the rule ends the
        // transfer long before.
        {{"--download", "--simulate"},
         "stall-K61.suf",
         "orvik-update: cannot download " + server +
             "/Quolmer/stall-K61.suf: no data arrived for more than 60 s\n"},
        // No line for the device: nothing is fetched, --force or not.
        {{"--download", "--simulate=pid=E110", "--force"},
         "K61.suf",
         "orvik-update: nothing to download: the server offers no firmware for this device\n"},
    };
    for (const auto& c : cases) {
        Offer(c.file);
        const RunResult r = RunOnline(c.args);
        EXPECT_EQ(r.exitCode, 1) << Joined(r);
        EXPECT_EQ(r.err, c.err) << Joined(r);
        EXPECT_FALSE(Has(r, "closed:")) << Joined(r);
        EXPECT_FALSE(Has(r, "status: Ready to update!")) << Joined(r);
        EXPECT_EQ(Downloaded(), std::vector<std::string>{}) << Joined(r);
        // Only the offered file is ever asked for; never another device's.
        for (const std::string& request : m_server->Requests())
            EXPECT_EQ(request.find("/Quolmer/K61.suf"), std::string::npos) << request;
    }
}

}  // namespace
