// The command line of orvik-update: what to run and with which backends. Parsing only; the
// file named is not opened here.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class CliCommand {
    Update,   // run the update road for one file
    List,     // list attached interfaces of known devices
    Dump,     // read APROM back into a file
    Online,   // ask the update server about the attached device, and maybe update it
    Version,  // print the program version
    Help,     // print the usage text
};

inline constexpr int CLI_DEFAULT_TIMEOUT_SECONDS = 120;
inline constexpr int CLI_MAX_TIMEOUT_SECONDS = 24 * 60 * 60;

struct CliOptions {
    CliCommand command = CliCommand::Update;
    bool console = false;  // --cli given (the console is also used without it)
    bool simulate = false;
    std::string simulateArg;  // the text after "--simulate=", empty for defaults
    bool fast = false;        // virtual clock (only with --simulate)
    std::string traceFile;    // empty: no trace
    int timeoutSeconds = CLI_DEFAULT_TIMEOUT_SECONDS;
    std::string updateFile;  // the update road's file, double quotes removed
    std::string dumpFile;    // --dump OUT.bin
    // Engineering ids for --dump, as typed (validated as hexadecimal); nullopt keeps the
    // controller's defaults.
    std::optional<std::string> dumpVid;
    std::optional<std::string> dumpPid;
    // --check-online / --download: the download continues into the update road.
    bool download = false;
    std::string serverUrl;  // --server: another update server (empty: the configured one)
    bool force = false;     // --force: a matching firmware counts as newer
};

struct CliParseResult {
    bool ok = false;
    std::string error;  // one line for the user when !ok
    CliOptions options;
};

// Parses argv[1..]. --help and --version win over everything else that is valid or not.
// Errors: an unknown option, a missing or bad value, a second file, a file with --list or
// --dump, --fast without --simulate, --vid/--pid without --dump, no file for an update,
// --check-online or --download with a file, --list or --dump, --server or --force without
// them.
CliParseResult ParseCliArgs(const std::vector<std::string>& args);

// True for 1 to 4 hexadecimal digits with an optional 0x/0X prefix.
bool IsHexId(const std::string& text);

// The usage text printed by --help.
std::string CliUsageText();
// "orvik-update <version>".
std::string CliVersionText();
