// orvik-update: picks the front end and the backends, nothing more. This build has no window
// yet, so every road runs on the console front end.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/console_app.h"
#include "platform/platform.h"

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

    std::string error;
    ConsoleBackends backends;
    if (!CheckUpdateFile(options, error) ||
        !(options.simulate ? MakeSimulatedBackends(options, backends, error)
                           : MakeSystemBackends(backends, error))) {
        std::fprintf(stderr, "orvik-update: %s\n", error.c_str());
        return EXIT_BAD_USAGE;
    }
    EndConsoleProcess(RunConsole(options, backends));
}
