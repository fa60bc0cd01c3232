// The command line and the --simulate text come from the user (or a script): any argument
// list must parse to options or to an error that says why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/sim_options.h"

namespace {

// Arguments are the input split at NUL bytes, as a program receives them.
std::vector<std::string> SplitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    return args;
}

void Require(bool holds) {
    if (!holds)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> args = SplitArguments(data, size);
    const CliParseResult cli = ParseCliArgs(args);
    // A refusal always says why.
    Require(cli.ok || !cli.error.empty());
    if (cli.ok && cli.options.command == CliCommand::Update)
        Require(cli.options.updateFile.find('"') == std::string::npos);

    // The --simulate text on its own, and as the parsed command line carries it.
    for (const std::string& text :
         {std::string(reinterpret_cast<const char*>(data), size), cli.options.simulateArg}) {
        const SimulateParseResult sim = ParseSimulateOptions(text);
        Require(sim.ok || !sim.error.empty());
        if (sim.ok) {
            const SimDeviceConfig device = ResolveSimDevice(sim.options, UsbIds{0x6C20, 0x1A01});
            Require(device.family == 3 || device.family == 5 || device.family == 6 ||
                    device.family == 7);
        }
    }
    return 0;
}
