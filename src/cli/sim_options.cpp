/*
 * Turns the --simulate KEY=VALUE text into SimulateOptions, then binds them to an optional state
 * file. Each key is parsed by a small strict helper that accepts a value only when the whole
 * string is consumed and in range. Every error is a single line naming the key and what was
 * expected. AttachSimState loads or creates the file, rejects it when a given device-describing
 * key disagrees, and copies the stored device into the config. It also installs a callback that
 * writes each flash change back to the file. ResolveSimDevice picks the ids in order of
 * precedence: keys, then the update file, then the config's own.
 */
#include "cli/sim_options.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "hid/sim/sim_state_file.h"

namespace {

// Upper bounds for the latency key and for the replug and eventlag times, in milliseconds.
constexpr int MAX_LATENCY_MS = 1000;
constexpr int MAX_DELAY_MS = 60000;

// Always returns at least one part; empty fields are kept, so "a,,b" gives three parts and ""
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        // When no separator is left, at is npos and substr takes the rest of the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return parts;
}

// Accepts an optional 0x/0X prefix and then 1..maxDigits hex digits with nothing after them; "0x"
// alone is empty once the prefix is stripped and is rejected.
bool ParseHexField(std::string_view text, size_t maxDigits, unsigned& value) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > maxDigits)
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// from_chars accepts a leading minus sign, so negative input is refused only by the lo bound.
bool ParseDecimal(std::string_view text, int lo, int hi, int& value) {
    if (text.empty())
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= lo && value <= hi;
}

// "250" or "250ms", lo..hi.
bool ParseMs(std::string_view text, int hi, int& ms) {
    // The suffix is stripped only when a digit precedes it, so "ms" alone fails to parse as empty
    // and "250ms" gives 250.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms")
        text.remove_suffix(2);
    return ParseDecimal(text, 0, hi, ms);
}

bool ParseVersion(const std::string& text, std::array<uint8_t, 3>& version) {
    const std::vector<std::string> fields = Split(text, '.');
    if (fields.size() != 3)
        return false;
    for (size_t i = 0; i < 3; ++i) {
        unsigned v = 0;
        // The size test runs before the prefix is stripped, so "0A" passes but "0xA" is refused;
        // "1.2.A" gives {1, 2, 10}.
        if (fields[i].size() > 2 || !ParseHexField(fields[i], 2, v))
            return false;
        version[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// Takes "none" or NAME@N with N from 1 to 1e9; "kill@5" sets Kind::Kill with atExchange 5. On
// failure `fault` is left unchanged.
bool ParseFault(const std::string& text, SimFault& fault) {
    if (text == "none") {
        fault = SimFault{};
        return true;
    }
    const size_t at = text.find('@');
    if (at == std::string::npos)
        return false;
    static const std::pair<std::string_view, SimFault::Kind> kinds[] = {
        {"noreply", SimFault::Kind::NoReply}, {"badecho", SimFault::Kind::BadEcho},
        {"status0", SimFault::Kind::Status0}, {"short", SimFault::Kind::ShortReply},
        {"unplug", SimFault::Kind::Unplug},   {"powercut", SimFault::Kind::PowerCut},
        {"kill", SimFault::Kind::Kill},
    };
    // The name is everything before the first '@', so "noreply@@3" fails because its count starts
    // with '@'.
    const std::string_view name(text.data(), at);
    for (const auto& [kindName, kind] : kinds) {
        if (name != kindName)
            continue;
        int n = 0;
        if (!ParseDecimal(std::string_view(text).substr(at + 1), 1, 1'000'000'000, n))
            return false;
        fault.kind = kind;
        fault.atExchange = n;
        return true;
    }
    return false;
}

SimulateParseResult Fail(std::string error) {
    SimulateParseResult r;
    r.error = std::move(error);
    return r;
}

}  // namespace

// Keys are applied in text order, and any error returns at once with ok false and the partial
// options discarded.
SimulateParseResult ParseSimulateOptions(const std::string& text) {
    SimulateOptions sim;
    // Latency defaults to 2 ms instead of SimDeviceConfig's own default.
    sim.config.latencyMs = 2;
    if (text.empty()) {
        SimulateParseResult r;
        r.ok = true;
        r.options = sim;
        return r;
    }
    std::set<std::string> seen;
    // A trailing comma yields an empty item, which fails the KEY=VALUE test below.
    for (const std::string& item : Split(text, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            return Fail("--simulate: expected KEY=VALUE, not '" + item + "'");
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        // The duplicate check runs before the value is parsed, so "seed=1,seed=x" reports the
        // repeat rather than the bad value.
        if (!seen.insert(key).second)
            return Fail("--simulate: key '" + key + "' given twice");
        auto bad = [&](const std::string& expected) {
            return Fail("--simulate: bad value '" + value + "' for " + key + " (expected " +
                        expected + ")");
        };
        if (key == "vid" || key == "pid") {
            unsigned id = 0;
            if (!ParseHexField(value, 4, id))
                return bad("1 to 4 hexadecimal digits");
            (key == "vid" ? sim.vid : sim.pid) = static_cast<uint16_t>(id);
        } else if (key == "family") {
            if (value != "3" && value != "5" && value != "6" && value != "7")
                return bad("3, 5, 6 or 7");
            // The value is one of four single digits at this point, so its first character gives
            // the family number.
            sim.config.family = value[0] - '0';
        } else if (key == "mode") {
            if (value != "app" && value != "loader")
                return bad("app or loader");
            sim.config.startInLoader = value == "loader";
        } else if (key == "ldrom") {
            if (value != "empty" && value != "loader")
                return bad("empty or loader");
            sim.config.ldromHoldsLoader = value == "loader";
        } else if (key == "version") {
            if (!ParseVersion(value, sim.config.version))
                return bad("e.g. 01.02.0A");
        } else if (key == "latency") {
            if (!ParseMs(value, MAX_LATENCY_MS, sim.config.latencyMs))
                return bad("0ms to " + std::to_string(MAX_LATENCY_MS) + "ms");
        } else if (key == "replug" && value == "never") {
            sim.config.replugMs = -1;
        } else if (key == "replug" || key == "eventlag") {
            if (!ParseMs(value, MAX_DELAY_MS,
                         key == "replug" ? sim.config.replugMs : sim.eventDelayMs))
                return bad("0ms to " + std::to_string(MAX_DELAY_MS) + "ms" +
                           (key == "replug" ? " or never" : ""));
        } else if (key == "fault") {
            if (!ParseFault(value, sim.config.fault))
                return bad(
                    "none, noreply@N, badecho@N, status0@N, short@N, unplug@N, powercut@N or "
                    "kill@N");
        } else if (key == "seed") {
            // Parsed as unsigned long long so that values above 32 bits can be detected and
            // refused instead of wrapping.
            unsigned long long seed = 0;
            const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), seed);
            if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
                seed > UINT32_MAX)
                return bad("0 to 4294967295");
            sim.config.seed = static_cast<uint32_t>(seed);
        } else if (key == "state") {
            if (value.empty())
                return bad("a file");
            sim.stateFile = value;
        } else {
            return Fail("--simulate: unknown key '" + key +
                        "' (keys: vid, pid, family, mode, ldrom, version, latency, fault, replug, "
                        "eventlag, seed, state)");
        }
    }
    // Keeps the names of the keys given, so Disagreement checks only the keys the user actually
    // set.
    sim.given = seen;
    SimulateParseResult r;
    r.ok = true;
    r.options = sim;
    return r;
}

namespace {

std::string VersionText(const std::array<uint8_t, 3>& v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X.%02X.%02X", v[0], v[1], v[2]);
    return text;
}

std::string HexText(uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

// The first describing key given that does not agree with the stored device, as a reason.
std::optional<std::string> Disagreement(const SimulateOptions& sim, const SimDeviceState& s) {
    const SimDeviceConfig& c = sim.config;
    // The stored ldrom counts as "loader" only when CSimDeviceModel recognises the carried loader
    // in it.
    const bool carried = CSimDeviceModel::HoldsCarriedLoader(s.ldrom);
    const struct {
        const char* key;
        bool agrees;
        std::string stored;
    } checks[] = {
        {"vid", !sim.vid || *sim.vid == s.ids.vid, HexText(s.ids.vid)},
        {"pid", !sim.pid || *sim.pid == s.ids.pid, HexText(s.ids.pid)},
        {"family", c.family == s.family, std::to_string(s.family)},
        {"mode", c.startInLoader == s.bootFromLdrom, s.bootFromLdrom ? "loader" : "app"},
        {"ldrom", c.ldromHoldsLoader == carried, carried ? "loader" : "empty"},
        {"version", c.version == s.version, VersionText(s.version)},
    };
    // Checks run in the order vid, pid, family, mode, ldrom, version. For example, given family=5
    // and a stored family of 3, the result reads "family does not agree with the device in FILE
    // (family=3)".
    for (const auto& check : checks) {
        if (sim.given.count(check.key) && !check.agrees)
            return std::string(check.key) + " does not agree with the device in " + sim.stateFile +
                   " (" + check.key + "=" + check.stored + ")";
    }
    return std::nullopt;
}

}  // namespace

// `config` should already hold the run's settings, because with a missing file it is what gets
// saved as the new device.
bool AttachSimState(const SimulateOptions& sim, SimDeviceConfig& config, std::string& error) {
    if (sim.stateFile.empty())
        return true;
    auto state = std::make_shared<SimDeviceState>();
    std::string why;
    switch (LoadSimDeviceState(sim.stateFile, *state, why)) {
        case SimStateLoad::Bad:
            error = "--simulate: " + why;
            return false;
        case SimStateLoad::Missing:
            *state = CSimDeviceModel(config).State();
            if (!SaveSimDeviceState(sim.stateFile, *state)) {
                error = "--simulate: cannot write " + sim.stateFile;
                return false;
            }
            break;
        case SimStateLoad::Loaded:
            if (const std::optional<std::string> reason = Disagreement(sim, *state)) {
                error = "--simulate: " + *reason;
                return false;
            }
            break;
    }
    // Whatever the branch, the device-describing fields are taken from the state, replacing those
    // parsed from the keys; the run settings stay.
    config.vid = state->ids.vid;
    config.pid = state->ids.pid;
    config.family = state->family;
    config.version = state->version;
    config.startInLoader = state->bootFromLdrom;
    config.ldromHoldsLoader = CSimDeviceModel::HoldsCarriedLoader(state->ldrom);
    // The config shares ownership of the loaded state with the model that restores it.
    config.restored = state;
    // A write that fails is said once; the run goes on with the device in memory.
    config.onFlashChange = [path = sim.stateFile, told = false](const SimDeviceState& s) mutable {
        // Each change is written, but only the first failure is reported; `told` lives in the
        // mutable lambda.
        if (!SaveSimDeviceState(path, s) && !told) {
            told = true;
            std::fprintf(stderr, "the simulated device's state could not be written to %s\n",
                         path.c_str());
        }
    };
    return true;
}

// Ids come from the keys first, then fileIds, then what sim.config already had. For example,
// pid=0x1234 with fileIds {a, b} gives vid a and pid 0x1234.
SimDeviceConfig ResolveSimDevice(const SimulateOptions& sim, std::optional<UsbIds> fileIds) {
    SimDeviceConfig config = sim.config;
    if (fileIds) {
        config.vid = fileIds->vid;
        config.pid = fileIds->pid;
    }
    if (sim.vid)
        config.vid = *sim.vid;
    if (sim.pid)
        config.pid = *sim.pid;
    return config;
}
