#include "cli/sim_options.h"

#include <cctype>
#include <charconv>
#include <set>
#include <string_view>
#include <vector>

namespace {

constexpr int MAX_LATENCY_MS = 1000;
constexpr int MAX_DELAY_MS = 60000;

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    return parts;
}

bool ParseHexField(std::string_view text, size_t maxDigits, unsigned& value) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    if (text.empty() || text.size() > maxDigits)
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseDecimal(std::string_view text, int lo, int hi, int& value) {
    if (text.empty())
        return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && value >= lo && value <= hi;
}

// "250" or "250ms", lo..hi.
bool ParseMs(std::string_view text, int hi, int& ms) {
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
        if (fields[i].size() > 2 || !ParseHexField(fields[i], 2, v))
            return false;
        version[i] = static_cast<uint8_t>(v);
    }
    return true;
}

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
        {"unplug", SimFault::Kind::Unplug},
    };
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

SimulateParseResult ParseSimulateOptions(const std::string& text) {
    SimulateOptions sim;
    sim.config.latencyMs = 2;
    if (text.empty()) {
        SimulateParseResult r;
        r.ok = true;
        r.options = sim;
        return r;
    }
    std::set<std::string> seen;
    for (const std::string& item : Split(text, ',')) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0) {
            return Fail("--simulate: expected KEY=VALUE, not '" + item + "'");
        }
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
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
        } else if (key == "replug" || key == "eventlag") {
            if (!ParseMs(value, MAX_DELAY_MS,
                         key == "replug" ? sim.config.replugMs : sim.eventDelayMs))
                return bad("0ms to " + std::to_string(MAX_DELAY_MS) + "ms");
        } else if (key == "fault") {
            if (!ParseFault(value, sim.config.fault))
                return bad("none, noreply@N, badecho@N, status0@N, short@N or unplug@N");
        } else {
            return Fail("--simulate: unknown key '" + key +
                        "' (keys: vid, pid, family, mode, ldrom, version, latency, fault, replug, "
                        "eventlag)");
        }
    }
    SimulateParseResult r;
    r.ok = true;
    r.options = sim;
    return r;
}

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
