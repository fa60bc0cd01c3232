/*
 * Turns the argument list into one CliParseResult in three steps. A first pass returns Help or
 * Version as soon as either appears before a "--", whatever else the list holds. A second pass
 * reads every argument in order, collecting plain arguments as update files and options into
 * CliOptions, and stops at the first unknown or malformed option with its error text. Finally it
 * checks which options go together and picks exactly one command: Online, then List or Dump,
 * otherwise Update. The version and usage texts are built here too.
 */
#include "cli/cli_args.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "app/update_dlg.h"
#include "config/config.h"

#ifndef ORVIK_VERSION
// Used only when the build defines no version, so CliVersionText then gives "orvik-update 0.0".
#define ORVIK_VERSION "0.0"
#endif

namespace {

// "--name=value" gives value; "--name value" takes the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string& value, std::string& error) {
    // Callers reach this only after MatchesOption, so arg is either exactly name or name followed
    // by '='. "--dump=out.bin" gives "out.bin", and "--dump=" gives an empty value, which the
    // callers reject.
    const std::string& arg = args[i];
    if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
        arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    // A value-taking option that is the last argument has nothing to take, so parsing fails.
    if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
    }
    // The next argument is taken even when it starts with '-': "--dump --list" sets the dump file
    // to "--list". Advancing i makes the main loop skip it.
    value = args[++i];
    return true;
}

// Exact name or name followed by '=', so "--timeoutx" does not match and ends up as an unknown
// option.
bool MatchesOption(const std::string& arg, const std::string& name) {
    return arg == name || (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 &&
                           arg[name.size()] == '=');
}

bool ParseSeconds(const std::string& text, int& seconds) {
    int value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts no leading '+' or whitespace, so "+5" and " 5" fail, and a number too
    // large for int gives a nonzero ec.
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The parse must use every character: "12s" stops at 's', so ptr != end and the text is
    // refused.
    if (text.empty() || ec != std::errc() || ptr != end)
        return false;
    // Only 1 to CLI_MAX_TIMEOUT_SECONDS is accepted; on any failure seconds keeps its earlier
    // value.
    if (value < 1 || value > CLI_MAX_TIMEOUT_SECONDS)
        return false;
    seconds = value;
    return true;
}

std::string HexId(uint16_t id) {
    char text[8];
    // Four upper-case digits, zero-padded: 0x1A gives "0x001A". The longest result, "0xFFFF",
    // needs 7 bytes with its terminator, which fits the 8-byte buffer.
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// Builds a result that carries only the error text; the options keep their defaults.
CliParseResult Fail(std::string error) {
    CliParseResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// Accepts an optional "0x" or "0X" and then 1 to 4 hex digits: "0x1a2B" and "7" pass, while "",
// "0x", "12345" and "0xG1" fail. The text is only checked, not converted.
bool IsHexId(const std::string& text) {
    size_t at = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        at = 2;
    // at becomes 2 only when the size is at least 2, so this subtraction cannot wrap.
    const size_t digits = text.size() - at;
    if (digits < 1 || digits > 4)
        return false;
    for (size_t i = at; i < text.size(); ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

CliParseResult ParseCliArgs(const std::vector<std::string>& args) {
    // Help and version win over every other argument, even over an unknown option or a bad value
    // later in the list.
    for (const std::string& arg : args) {
        // Anything after "--" is a file name, so "-- --help" does not ask for help.
        if (arg == "--")
            break;
        if (arg == "--help" || arg == "-h") {
            CliParseResult r;
            r.ok = true;
            r.options.command = CliCommand::Help;
            return r;
        }
        if (arg == "--version") {
            CliParseResult r;
            r.ok = true;
            r.options.command = CliCommand::Version;
            return r;
        }
    }

    CliOptions o;
    bool list = false;
    bool dump = false;
    bool online = false;
    std::vector<std::string> files;
    bool onlyFiles = false;
    std::string error;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument, a lone "-" and anything not starting with '-' count as files, and so
        // does every argument after "--". A single-dash word such as "-x" goes on to fail as an
        // unknown option.
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--cli") {
            o.console = true;
        } else if (arg == "--simulate") {
            o.simulate = true;
        } else if (arg.rfind("--simulate=", 0) == 0) {
            o.simulate = true;
            o.simulateArg = arg.substr(std::string("--simulate=").size());
        } else if (arg == "--fast") {
            o.fast = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--check-online") {
            online = true;
        } else if (arg == "--download") {
            online = true;
            o.download = true;
        } else if (arg == "--force") {
            o.force = true;
        } else if (MatchesOption(arg, "--server")) {
            if (!TakeValue(args, i, "--server", o.serverUrl, error))
                return Fail(error);
            if (o.serverUrl.empty())
                return Fail("--server needs a URL");
        } else if (MatchesOption(arg, "--trace")) {
            if (!TakeValue(args, i, "--trace", o.traceFile, error))
                return Fail(error);
            if (o.traceFile.empty())
                return Fail("--trace needs a file name");
        } else if (MatchesOption(arg, "--timeout")) {
            std::string text;
            if (!TakeValue(args, i, "--timeout", text, error))
                return Fail(error);
            if (!ParseSeconds(text, o.timeoutSeconds)) {
                return Fail("--timeout takes whole seconds from 1 to " +
                            std::to_string(CLI_MAX_TIMEOUT_SECONDS) + ", not '" + text + "'");
            }
        } else if (MatchesOption(arg, "--dump")) {
            dump = true;
            if (!TakeValue(args, i, "--dump", o.dumpFile, error))
                return Fail(error);
            if (o.dumpFile.empty())
                return Fail("--dump needs a file name");
        } else if (MatchesOption(arg, "--vid") || MatchesOption(arg, "--pid")) {
            // The id text is stored as written, with any prefix and letter case, and a repeated
            // --vid or --pid replaces the earlier one.
            const bool isVid = MatchesOption(arg, "--vid");
            const std::string name = isVid ? "--vid" : "--pid";
            std::string text;
            if (!TakeValue(args, i, name, text, error))
                return Fail(error);
            if (!IsHexId(text)) {
                return Fail(name + " takes 1 to 4 hexadecimal digits, not '" + text + "'");
            }
            (isVid ? o.dumpVid : o.dumpPid) = text;
        } else {
            return Fail("unknown option '" + arg + "'");
        }
    }

    // These checks run after the whole list is read, so option order does not matter: "--fast
    // --simulate" is accepted.
    if (o.fast && !o.simulate)
        return Fail("--fast works only with --simulate");
    if (list && dump)
        return Fail("--list and --dump cannot be combined");
    if ((o.dumpVid || o.dumpPid) && !dump)
        return Fail("--vid and --pid belong to --dump");
    // No file is allowed here, because the window can start empty; more than one is always
    // refused.
    if (files.size() > 1)
        return Fail("only one update file can be given");
    if (!online && o.force)
        return Fail("--force belongs to --check-online and --download");
    // The window checks the server on request (a company mirror, a test server); the
    // console's update road never asks it.
    if (!online && !o.serverUrl.empty() && (list || dump || o.console))
        return Fail("--server belongs to the window, --check-online and --download");
    // Online takes precedence: with --check-online or --download, any --list, --dump or file is an
    // error rather than a second command.
    if (online) {
        if (list || dump)
            return Fail("--check-online and --download cannot be combined with --list or --dump");
        if (!files.empty())
            return Fail("--check-online and --download take no update file");
        o.command = CliCommand::Online;
    } else if (list || dump) {
        // --list and --dump cannot both be set at this point, because the earlier check refused
        // that pair.
        if (!files.empty())
            return Fail("--list and --dump take no update file");
        o.command = list ? CliCommand::List : CliCommand::Dump;
    } else {
        // The window may start without a file (the user opens or drops one); the console
        // cannot.
        if (files.empty() && o.console)
            return Fail("no update file given");
        // Update is the command whenever nothing else was asked for, including a window started
        // with no file.
        o.command = CliCommand::Update;
        // Derived once, as the controller derives it from its command line: the file the
        // console checks and the simulated device's ids come from is the one flashed.
        if (!files.empty())
            o.updateFile = UpdateFilePathFromCommandLine(files.front());
    }
    // Reached only when every argument was taken and every combination check passed.
    CliParseResult r;
    r.ok = true;
    r.options = std::move(o);
    return r;
}

std::string CliVersionText() {
    return std::string("orvik-update ") + ORVIK_VERSION;
}

std::string CliUsageText() {
    // The default ids and the server address come from the same constants the program uses, so the
    // help text follows them when they change.
    return "usage: orvik-update [--simulate[=KEY=VALUE,...] [--fast]] [--trace FILE]\n"
           "                    [--server URL] [FILE.suf]\n"
           "       orvik-update --cli [--simulate[=...] [--fast]] [--trace FILE]\n"
           "                    [--timeout SECONDS] FILE.suf\n"
           "       orvik-update [--simulate[=...] [--fast]] --list\n"
           "       orvik-update [--simulate[=...] [--fast]] --dump OUT.bin [--vid V --pid P]\n"
           "       orvik-update [--simulate[=...] [--fast]] --check-online | --download\n"
           "                    [--server URL] [--force] [--timeout SECONDS]\n"
           "       orvik-update --version | --help\n"
           "\n"
           "Updates the firmware of an Orvik keyboard or mouse with FILE.suf: finds the device,\n"
           "brings it into its loader, writes the image and restarts it, in the program's window\n"
           "(started without FILE.suf, the window waits for a file to be opened or dropped).\n"
           "With --cli, or where the build has no window, the console front end runs the same\n"
           "road and prints one line per event:\n"
           "  status: TEXT    every change of the status line\n"
           "  info: TEXT      every change of the information line\n"
           "  progress: N     every progress position (0..100; a bar instead on a terminal)\n"
           "  message: TEXT   every message box (answered OK, and Yes to a question)\n"
           "  closed: IDOK|IDCANCEL   when the dialog ends\n"
           "\n"
           "Options:\n"
           "  --cli              the console front end instead of the window\n"
           "  --simulate[=KEY=VALUE,...]\n"
           "                     use a simulated device on a virtual bus instead of USB. Keys:\n"
           "                       vid, pid   application ids, hexadecimal (default: the\n"
           "                                  update file's target)\n"
           "                       family     3, 5, 6 or 7 (default 3)\n"
           "                       mode       app or loader: the firmware it starts in (app)\n"
           "                       ldrom      empty or loader: LDROM holds the loader (empty)\n"
           "                       version    application version bytes, e.g. 01.02.0A\n"
           "                                  (default 01.00.00)\n"
           "                       latency    time per exchange, e.g. 0ms, 2ms (default 2ms)\n"
           "                       fault      none, noreply@N, badecho@N, status0@N, short@N,\n"
           "                                  unplug@N, powercut@N (power lost during the\n"
           "                                  exchange: flash tears) or kill@N (the program\n"
           "                                  dies): hits the N-th exchange, once\n"
           "                       replug     after unplug@N or powercut@N the device is back\n"
           "                                  this much later, e.g. 1500ms, or never (default)\n"
           "                       eventlag   device notifications come this much after the\n"
           "                                  change, e.g. 50ms (default 0ms)\n"
           "                       seed       how a power cut tears flash (default 0)\n"
           "                       state      FILE: the device outlives the run in FILE; a\n"
           "                                  later run meets it as this one left it\n"
           "  --fast             with --simulate: run on a virtual clock, so the 5 s and 3 s\n"
           "                     timers and every device delay pass at once\n"
           "  --trace FILE       append every HID report written and read to FILE\n"
           "  --timeout SECONDS  give up when the update still waits for a device after\n"
           "                     SECONDS (default 120); a running session is never cut, and\n"
           "                     once the image is written the restarted device is waited\n"
           "                     for up to 30 s more (saying so on standard error)\n"
           "  --list             list attached interfaces of known devices\n"
           "  --dump OUT.bin     read the application flash back into OUT.bin; --vid and --pid\n"
           "                     name the device (default " +
           HexId(DEFAULT_ENGINEERING_VID) + " " + HexId(DEFAULT_ENGINEERING_PID) +
           ")\n"
           "  --check-online     ask the update server about the attached device: prints its\n"
           "                     model and version, the version the server offers for it and\n"
           "                     whether that is newer (exit 0 when the check ran)\n"
           "  --download         the same check, then the newer firmware is downloaded and\n"
           "                     written as an update file would be\n"
           "  --server URL       another update server instead of\n"
           "                     " +
           std::string(UPDATE_SERVER_BASE_URL) +
           ", for the window's\n"
           "                     check and for --check-online and --download: https, or\n"
           "                     plain http to this machine only (127.0.0.1, ::1, localhost)\n"
           "  --force            the server's firmware counts as newer without comparing\n"
           "  --version          print the program version\n"
           "  --help             print this text\n"
           "\n"
           "Where the window would wait for the user (the device is not attached at the\n"
           "start, or a session failed and nothing will retry it), the console ends instead.\n"
           "A download that fails is reported on standard error in one line.\n"
           "Exit status:\n"
           "  0  the update completed (or --list succeeded, --dump read every chunk of an\n"
           "     attached device, or --check-online ran)\n"
           "  1  it did not complete and the image was not written whole: the application\n"
           "     firmware was not replaced (a session that failed part-way may have erased\n"
           "     it); for --dump, no device or a failed read (the count is printed)\n"
           "  2  bad arguments or an unreadable update file; nothing was started\n"
           "  3  the whole image was written, but the restarted device was not seen with its\n"
           "     new firmware\n";
}
