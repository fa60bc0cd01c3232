/*
 * Converts a SimDeviceState to and from its text-and-bytes form and moves that form between memory
 * and a file. Encoding writes the header lines, then the aprom, ldrom and config regions, then
 * "end". Decoding walks the same bytes with a single CStateReader cursor, header first and then
 * regions, and fills a local state that replaces the caller's only when both steps succeed.
 * Loading limits file size before it decodes, and saving goes through a temporary file and a
 * rename.
 */
#include "hid/sim/sim_state_file.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace {

constexpr std::string_view MAGIC = "orvik simulated device";
constexpr int FORMAT = 1;
// Bounds both the image-end header value and the length of an aprom region on decode.
constexpr uint32_t MAX_APROM = 0x20000;  // above every family's APROM
// One mebibyte: the largest file that is read and the largest region length that is accepted.
constexpr std::size_t MAX_FILE = 1 << 20;

// Uppercase hex, zero-padded to at least `digits`: 0x5 with 4 gives "0005", 0x1A01 with 1 gives
// "1A01" (no padding). The 16-byte buffer fits all 8 digits of a uint32_t plus the terminator.
std::string Hex(uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

const char* YesNo(bool b) {
    return b ? "yes" : "no";
}

// A region is its header line with a hex address and decimal length, then the raw bytes, then a
// newline that CStateReader::Bytes requires when it reads them back.
void AppendRegion(std::vector<uint8_t>& out, const char* name, uint32_t address,
                  std::span<const uint8_t> bytes) {
    const std::string line = std::string("region ") + name + " " + Hex(address, 1) + " " +
                             std::to_string(bytes.size()) + "\n";
    out.insert(out.end(), line.begin(), line.end());
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.push_back('\n');
}

// Reads the state front to back: header lines, then regions.
class CStateReader {
public:
    explicit CStateReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    // Returns the text before the next newline and moves past it. When no newline is left it
    // returns false and the cursor stays put, so a last line without a newline is not read.
    bool Line(std::string_view& line) {
        const auto* begin = reinterpret_cast<const char*>(m_bytes.data()) + m_at;
        const std::string_view rest(begin, m_bytes.size() - m_at);
        const std::size_t nl = rest.find('\n');
        if (nl == std::string_view::npos)
            return false;
        line = rest.substr(0, nl);
        m_at += nl + 1;
        return true;
    }

    // "key value": the value of the expected key.
    bool Field(std::string_view key, std::string_view& value) {
        std::string_view line;
        if (!Line(line) || !line.starts_with(key) || line.size() <= key.size() ||
            line[key.size()] != ' ')
            return false;
        value = line.substr(key.size() + 1);
        return true;
    }

    // Needs n bytes followed by a newline. m_at never passes the end, so the subtraction cannot
    // wrap, and callers keep n at or below MAX_FILE.
    bool Bytes(std::size_t n, std::span<const uint8_t>& out) {
        if (m_bytes.size() - m_at < n + 1 || m_bytes[m_at + n] != '\n')
            return false;
        out = m_bytes.subspan(m_at, n);
        m_at += n + 1;
        return true;
    }

private:
    std::span<const uint8_t> m_bytes;
    std::size_t m_at = 0;
};

// The whole text must parse in the given base. Empty text, trailing characters or a value too
// large for uint32_t all fail, so "1A " or "" is rejected.
bool Number(std::string_view text, int base, uint32_t& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool Flag(std::string_view text, bool& value) {
    if (text != "yes" && text != "no")
        return false;
    value = text == "yes";
    return true;
}

// Expects exactly "HH.HH.HH": "01.00.00" gives {1, 0, 0}, with each pair read as hex at offsets 0,
// 3 and 6.
bool Version(std::string_view text, std::array<uint8_t, 3>& version) {
    if (text.size() != 8 || text[2] != '.' || text[5] != '.')
        return false;
    for (std::size_t i = 0; i < 3; ++i) {
        uint32_t v = 0;
        if (!Number(text.substr(i * 3, 2), 16, v))
            return false;
        version[i] = static_cast<uint8_t>(v);
    }
    return true;
}

bool DecodeHeader(CStateReader& r, SimDeviceState& s, std::string& error) {
    std::string_view line, v;
    uint32_t n = 0;
    if (!r.Line(line) || line != MAGIC) {
        error = "not a simulated device's state";
        return false;
    }
    if (!r.Field("format", v) || !Number(v, 10, n) || n != FORMAT) {
        error = "state format " + std::string(v) + " is not " + std::to_string(FORMAT);
        return false;
    }
    // The fields must come in exactly this order. vid and pid must be four hex digits each, the
    // family must be 3, 5, 6 or 7, and image-end must not exceed MAX_APROM.
    uint32_t vid = 0, pid = 0, family = 0, imageEnd = 0;
    std::string_view boots;
    const bool ok =
        r.Field("vid", v) && v.size() == 4 && Number(v, 16, vid) && r.Field("pid", v) &&
        v.size() == 4 && Number(v, 16, pid) && r.Field("family", v) && Number(v, 10, family) &&
        (family == 3 || family == 5 || family == 6 || family == 7) && r.Field("version", v) &&
        Version(v, s.version) && r.Field("boots", boots) &&
        (boots == "aprom" || boots == "ldrom") && r.Field("makers-application", v) &&
        Flag(v, s.makersApplication) && r.Field("makers-loader", v) && Flag(v, s.makersLoader) &&
        r.Field("aprom-written", v) && Flag(v, s.apromWritten) && r.Field("image-end", v) &&
        Number(v, 10, imageEnd) && imageEnd <= MAX_APROM;
    if (!ok) {
        error = "bad header line in the state";
        return false;
    }
    // Version and flags are already written into s during the checks, but s is the decoder's local
    // copy, so a failure leaves the caller's state untouched.
    s.bootFromLdrom = boots == "ldrom";
    s.ids = UsbIds{static_cast<uint16_t>(vid), static_cast<uint16_t>(pid)};
    s.family = static_cast<int>(family);
    s.imageEnd = imageEnd;
    return true;
}

// Reads regions until "end". A repeated aprom or ldrom region replaces the earlier one, and a
// repeated config address overwrites its byte. Without an ldrom region the whole state is
// rejected.
bool DecodeRegions(CStateReader& r, SimDeviceState& s, std::string& error) {
    bool sawLdrom = false;
    for (;;) {
        std::string_view line;
        if (!r.Line(line)) {
            error = "the state ends before its end line";
            return false;
        }
        if (line == "end")
            break;
        // "region NAME ADDRESS LENGTH"
        const std::size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
        uint32_t address = 0, length = 0;
        std::span<const uint8_t> bytes;
        if (a == std::string_view::npos || c == std::string_view::npos ||
            line.substr(0, a) != "region" || !Number(line.substr(b + 1, c - b - 1), 16, address) ||
            !Number(line.substr(c + 1), 10, length) || length > MAX_FILE ||
            !r.Bytes(length, bytes)) {
            error = "bad region in the state";
            return false;
        }
        const std::string_view name = line.substr(a + 1, b - a - 1);
        // APROM is accepted only from offset 0, for example "region aprom 0 4096".
        if (name == "aprom" && address == 0 && length <= MAX_APROM) {
            s.aprom.assign(bytes.begin(), bytes.end());
        } else if (name == "ldrom" && address == 0 &&
                   length == CSimDeviceModel::LdromSizeFor(s.ids.pid)) {
            s.ldrom.assign(bytes.begin(), bytes.end());
            sawLdrom = true;
        } else if (name == "config") {
            // Each byte goes to its own address: a region at 0x10 of 3 bytes fills keys 0x10, 0x11
            // and 0x12.
            for (uint32_t i = 0; i < length; ++i)
                s.configuration[address + i] = bytes[i];
        } else {
            error = "region " + std::string(name) + " does not fit this device";
            return false;
        }
    }
    if (!sawLdrom) {
        error = "the state has no LDROM";
        return false;
    }
    return true;
}

}  // namespace

std::vector<uint8_t> EncodeSimDeviceState(const SimDeviceState& s) {
    std::string header = std::string(MAGIC) + "\nformat " + std::to_string(FORMAT) + "\n";
    header += "vid " + Hex(s.ids.vid, 4) + "\npid " + Hex(s.ids.pid, 4) + "\n";
    header += "family " + std::to_string(s.family) + "\n";
    header += "version " + Hex(s.version[0], 2) + "." + Hex(s.version[1], 2) + "." +
              Hex(s.version[2], 2) + "\n";
    header += std::string("boots ") + (s.bootFromLdrom ? "ldrom" : "aprom") + "\n";
    header += std::string("makers-application ") + YesNo(s.makersApplication) + "\n";
    header += std::string("makers-loader ") + YesNo(s.makersLoader) + "\n";
    header += std::string("aprom-written ") + YesNo(s.apromWritten) + "\n";
    header += "image-end " + std::to_string(s.imageEnd) + "\n";
    std::vector<uint8_t> out(header.begin(), header.end());

    // Trailing 0xFF bytes are dropped because unwritten APROM reads as 0xFF. An APROM of 8 bytes
    // ending in three 0xFF stores 5, and an APROM that is all 0xFF stores a region of length 0.
    std::size_t used = s.aprom.size();
    while (used > 0 && s.aprom[used - 1] == 0xFF)
        --used;
    AppendRegion(out, "aprom", 0, std::span(s.aprom).first(used));
    AppendRegion(out, "ldrom", 0, s.ldrom);
    // Configuration bytes in runs of consecutive addresses.
    for (auto it = s.configuration.begin(); it != s.configuration.end();) {
        const uint32_t start = it->first;
        std::vector<uint8_t> run;
        while (it != s.configuration.end() && it->first == start + run.size()) {
            run.push_back(it->second);
            ++it;
        }
        AppendRegion(out, "config", start, run);
    }
    const std::string_view end = "end\n";
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

bool DecodeSimDeviceState(std::span<const uint8_t> bytes, SimDeviceState& state,
                          std::string& error) {
    // Decoding into a fresh state and moving it over `state` only at the end means a bad file
    // never leaves the output half filled.
    SimDeviceState s;
    CStateReader r(bytes);
    if (!DecodeHeader(r, s, error) || !DecodeRegions(r, s, error))
        return false;
    state = std::move(s);
    return true;
}

SimStateLoad LoadSimDeviceState(const std::string& path, SimDeviceState& state,
                                std::string& error) {
    std::error_code ec;
    // exists with an error_code returns false when the check itself fails, so such a failure also
    // reports Missing.
    if (!std::filesystem::exists(path, ec)) {
        return SimStateLoad::Missing;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot read " + path;
        return SimStateLoad::Bad;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    std::size_t n = 0;
    // Reading stops once more than MAX_FILE bytes are held, which bounds memory to about MAX_FILE
    // plus one buffer before the size check rejects the file.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && bytes.size() <= MAX_FILE)
        bytes.insert(bytes.end(), buf, buf + n);
    const bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (readError || bytes.size() > MAX_FILE) {
        error = "cannot read " + path;
        return SimStateLoad::Bad;
    }
    if (!DecodeSimDeviceState(bytes, state, error)) {
        error = path + ": " + error;
        return SimStateLoad::Bad;
    }
    return SimStateLoad::Loaded;
}

bool SaveSimDeviceState(const std::string& path, const SimDeviceState& state) {
    const std::vector<uint8_t> bytes = EncodeSimDeviceState(state);
    const std::string temp = path + ".new";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    // A short write or a failed close removes the temporary file and reports failure, and `path`
    // keeps its old content.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(temp.c_str());
        return false;
    }
    std::error_code ec;
    // The rename replaces `path` in one step. If it fails the result is false and the old file
    // stays.
    std::filesystem::rename(temp, path, ec);
    return !ec;
}
