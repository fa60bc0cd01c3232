/*
 * Drives ParseCliArgs with argument lists and compares the options it fills in or the error it
 * gives, and also checks IsHexId and the usage text. The good cases pin down the defaults: Update
 * is the command when no other is given, the timeout is 120 seconds, and a lone word is the update
 * file. The bad cases are matched by a piece of the error text, so the wording around it can
 * change.
 */
#include "cli/cli_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One accepted command line and every option field it should produce; the fields left unnamed keep
// their defaults.
struct GoodArgs {
    const char* name;
    std::vector<std::string> args;
    CliCommand command;
    bool simulate;
    std::string simulateArg;
    bool fast;
    std::string traceFile;
    int timeoutSeconds;
    std::string updateFile;
    std::string dumpFile;
};

// Among the cases below, -- ends the options, so -odd.suf is taken as the file. --help wins even
// after an unknown option. --simulate without --cli opens the window and needs no file, while
// --simulate=... keeps its text as typed.
TEST(CliArgs, AcceptsEveryDocumentedForm) {
    // clang-format off
    const GoodArgs cases[] = {
        // name, args, command, simulate, simulate arg, fast, trace, timeout, update file, dump file
        {"plain file", {"K61_0105.suf"},
         CliCommand::Update, false, "", false, "", 120, "K61_0105.suf", ""},
        {"console with defaults", {"--cli", "--simulate", "a.suf"},
         CliCommand::Update, true, "", false, "", 120, "a.suf", ""},
        {"simulate keys and fast", {"--cli", "--simulate=family=5,mode=loader", "--fast", "a.suf"},
         CliCommand::Update, true, "family=5,mode=loader", true, "", 120, "a.suf", ""},
        {"trace and timeout separate", {"--trace", "t.log", "--timeout", "7", "a.suf"},
         CliCommand::Update, false, "", false, "t.log", 7, "a.suf", ""},
        {"trace and timeout joined", {"--trace=t.log", "--timeout=86400", "a.suf"},
         CliCommand::Update, false, "", false, "t.log", 86400, "a.suf", ""},
        {"file that starts with a dash after --", {"--cli", "--", "-odd.suf"},
         CliCommand::Update, false, "", false, "", 120, "-odd.suf", ""},
        {"window without a file", {"--simulate"},
         CliCommand::Update, true, "", false, "", 120, "", ""},
        {"list", {"--simulate", "--list"},
         CliCommand::List, true, "", false, "", 120, "", ""},
        {"dump", {"--dump", "out.bin"},
         CliCommand::Dump, false, "", false, "", 120, "", "out.bin"},
        {"help wins over a bad option", {"--bogus", "--help"},
         CliCommand::Help, false, "", false, "", 120, "", ""},
        {"version", {"--version"},
         CliCommand::Version, false, "", false, "", 120, "", ""},
    };
    // clang-format on
    for (const GoodArgs& c : cases) {
        SCOPED_TRACE(c.name);
        const CliParseResult r = ParseCliArgs(c.args);
        // An ASSERT inside the loop ends the whole test at the first refused case, so the later
        // cases do not run and report nothing.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.command, c.command);
        EXPECT_EQ(r.options.simulate, c.simulate);
        EXPECT_EQ(r.options.simulateArg, c.simulateArg);
        EXPECT_EQ(r.options.fast, c.fast);
        EXPECT_EQ(r.options.traceFile, c.traceFile);
        EXPECT_EQ(r.options.timeoutSeconds, c.timeoutSeconds);
        EXPECT_EQ(r.options.updateFile, c.updateFile);
        EXPECT_EQ(r.options.dumpFile, c.dumpFile);
    }
}

// The ids are kept exactly as typed, with or without the 0x prefix and in either case of letters,
// and each of --vid and --pid takes its value in either the separate or the joined form.
TEST(CliArgs, DumpKeepsTheTypedIdsForTheEdits) {
    const CliParseResult r = ParseCliArgs({"--dump", "o.bin", "--vid", "0x6c20", "--pid=1A02"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.dumpVid, "0x6c20");
    EXPECT_EQ(r.options.dumpPid, "1A02");
}

// Without --cli the command stays Update and the window takes --server whether or not a file
// follows; the console refuses it, as shown among the bad cases.
TEST(CliArgs, TheWindowTakesAServerWithOrWithoutAFile) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--server", "https://mirror.example", "a.suf"},
          std::vector<std::string>{"--server=https://mirror.example"}}) {
        const CliParseResult r = ParseCliArgs(args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.command, CliCommand::Update);
        EXPECT_FALSE(r.options.console);
        EXPECT_EQ(r.options.serverUrl, "https://mirror.example");
    }
}

// --check-online and --download both give the Online command, and download is true only when
// --download is present. --force is accepted here, next to --check-online, but refused when it
// comes with an update file.
TEST(CliArgs, OnlineTakesItsServerAndForce) {
    const struct {
        std::vector<std::string> args;
        bool download;
        std::string server;
        bool force;
    } cases[] = {
        {{"--cli", "--check-online"}, false, "", false},
        {{"--simulate", "--download", "--server", "http://127.0.0.1:8080"},
         true,
         "http://127.0.0.1:8080",
         false},
        {{"--check-online", "--download", "--server=https://s.example", "--force"},
         true,
         "https://s.example",
         true},
    };
    for (const auto& c : cases) {
        const CliParseResult r = ParseCliArgs(c.args);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.options.command, CliCommand::Online);
        EXPECT_EQ(r.options.download, c.download);
        EXPECT_EQ(r.options.serverUrl, c.server);
        EXPECT_EQ(r.options.force, c.force);
    }
}

// errorPart is a piece that must appear somewhere in the error text, not the whole message.
struct BadArgs {
    std::vector<std::string> args;
    const char* errorPart;
};

// The timeout cases show the range: 0, a negative number, a suffix such as 12s, 86401 and a number
// too big for an int are all refused, while 7 and 86400 are accepted. A missing value and an empty
// value after = have different messages, for example --trace against --trace=.
TEST(CliArgs, RefusesBadCommandLinesWithAReason) {
    const BadArgs cases[] = {
        {{"--cli"}, "no update file"},
        {{"--bogus", "a.suf"}, "unknown option '--bogus'"},
        {{"a.suf", "b.suf"}, "only one update file"},
        {{"--fast", "a.suf"}, "--fast works only with --simulate"},
        {{"--trace"}, "--trace needs a value"},
        {{"--trace=", "a.suf"}, "--trace needs a file name"},
        {{"--timeout", "0", "a.suf"}, "--timeout"},
        {{"--timeout", "12s", "a.suf"}, "--timeout"},
        {{"--timeout", "-3", "a.suf"}, "--timeout"},
        {{"--timeout", "86401", "a.suf"}, "--timeout"},
        {{"--timeout", "99999999999999", "a.suf"}, "--timeout"},
        {{"--list", "a.suf"}, "take no update file"},
        {{"--list", "--dump", "o.bin"}, "cannot be combined"},
        {{"--vid", "6C20", "a.suf"}, "belong to --dump"},
        {{"--dump", "o.bin", "--vid", "12345"}, "hexadecimal"},
        {{"--dump", "o.bin", "--pid", "0x"}, "hexadecimal"},
        {{"--dump", "o.bin", "--pid", "zz"}, "hexadecimal"},
        {{"--dump"}, "--dump needs a value"},
        {{"--check-online", "a.suf"}, "take no update file"},
        {{"--download", "--list"}, "cannot be combined"},
        {{"--force", "a.suf"}, "--force belongs to --check-online"},
        {{"--cli", "--server", "https://s.example", "a.suf"}, "--server belongs to the window"},
        {{"--list", "--server", "https://s.example"}, "--server belongs to the window"},
        {{"--check-online", "--server="}, "--server needs a URL"},
        {{"--check-online", "--server"}, "--server needs a value"},
    };
    // Each argument is wrapped in brackets in the trace, so an empty argument or a trailing space
    // stays visible, as in [--trace=][a.suf].
    for (const BadArgs& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const CliParseResult r = ParseCliArgs(c.args);
        // Each case checks both that parsing fails and that the error names the cause.
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
    }
}

// One to four hex digits with an optional 0x or 0X prefix are accepted. The empty string, a bare
// prefix, five digits with or without the prefix, a non-hex letter, a trailing space and a sign
// are all refused.
TEST(CliArgs, HexIdsTakeOneToFourDigitsWithAnOptionalPrefix) {
    for (const char* good : {"0", "7f", "0x7F", "0X1a01", "FFFF"})
        EXPECT_TRUE(IsHexId(good)) << good;
    for (const char* bad : {"", "0x", "12345", "0x12345", "g1", "1 ", "-1"})
        EXPECT_FALSE(IsHexId(bad)) << bad;
}

// The --cli line is matched with its exact spacing, so a change to the help's column layout shows
// up here.
TEST(CliArgs, HelpDocumentsFastTheWindowAndTheConsole) {
    const std::string help = CliUsageText();
    EXPECT_NE(help.find("--fast"), std::string::npos);
    EXPECT_NE(help.find("[FILE.suf]"), std::string::npos);
    EXPECT_NE(help.find("--cli              the console front end instead of the window"),
              std::string::npos);
    EXPECT_NE(help.find("fault"), std::string::npos);
}

}  // namespace
