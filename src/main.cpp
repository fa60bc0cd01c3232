// orvik-update: picks the front end and the backends, nothing more. An update road without
// --cli opens the window (where the build has one); --cli, --list and --dump use the console.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/console_app.h"
#include "platform/platform.h"
#ifdef ORVIK_HAS_WINDOW
#include "face/window_run.h"
#endif

int main(int argc, char** argv) {
    const CliParseResult parsed = ParseCliArgs(ProgramArguments(argc, argv));
    if (!parsed.ok) {
        std::fprintf(stderr, "orvik-update: %s\nTry 'orvik-update --help'.\n",
                     parsed.error.c_str());
        return EXIT_BAD_USAGE;
    }
    const CliOptions& options = parsed.options;
    if (options.command == CliCommand::Help) {
        std::fputs(CliUsageText().c_str(), stdout);
        return 0;
    }
    if (options.command == CliCommand::Version) {
        std::printf("%s\n", CliVersionText().c_str());
        return 0;
    }

#ifdef ORVIK_HAS_WINDOW
    const bool window = options.command == CliCommand::Update && !options.console;
    if (window && !HasDisplay()) {
        std::fprintf(stderr,
                     "orvik-update: no display to open the window on; --cli runs the console\n");
        return EXIT_BAD_USAGE;
    }
#else
    const bool window = false;
#endif

    std::string error;
    ConsoleBackends backends;
    // The window reports an unreadable file on its status line, as it does any other.
    if ((!window && !CheckUpdateFile(options, error)) ||
        !(options.simulate ? MakeSimulatedBackends(options, backends, error)
                           : MakeSystemBackends(backends, error))) {
        std::fprintf(stderr, "orvik-update: %s\n", error.c_str());
        return EXIT_BAD_USAGE;
    }
#ifdef ORVIK_HAS_WINDOW
    if (window) {
        EndConsoleProcess(RunWindow(argv[0], {options.updateFile, options.traceFile,
                                              options.serverUrl, ToProgramBackends(backends)}));
    }
#endif
    EndConsoleProcess(RunConsole(options, backends));
}
