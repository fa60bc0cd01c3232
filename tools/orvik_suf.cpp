// orvik-suf: packs a plain APROM image into an update file, unpacks one, prints a header.
// Exit status: 0 success, 1 the file was refused or could not be read/written, 2 bad arguments.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "firmware/suf_file.h"
#include "platform/platform.h"

namespace {

// Exit status for a refused file or a failed read or write.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE =
    "usage: orvik-suf pack --vid V --pid P IMAGE OUT.suf\n"
    "       orvik-suf unpack FILE.suf OUT.bin [--no-check]\n"
    "       orvik-suf info FILE.suf\n";

constexpr const char* HELP =
    "\n"
    "  pack    write IMAGE as an update file for the device V:P (hexadecimal, 0x optional)\n"
    "  unpack  write the descrambled image of FILE.suf; --no-check accepts any signature\n"
    "  info    print the signature, target ids, payload size and model name of FILE.suf\n";

// Returns EXIT_USAGE so that callers can return its result directly.
int Usage(const char* problem) {
    std::fprintf(stderr, "orvik-suf: %s\n%s", problem, USAGE);
    return EXIT_USAGE;
}

int Refuse(const std::string& text) {
    std::fprintf(stderr, "orvik-suf: %s\n", text.c_str());
    return EXIT_REFUSED;
}

// "1a01", "0x1A01", "0X1a01": one to four hex digits.
std::optional<uint16_t> ParseId(std::string_view text) {
    // The prefix is cut only when something follows it. "0x" alone keeps its 'x', which is not a
    // hex digit, so it is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // At most four digits keep the value within 0xFFFF, so the cast below loses nothing. "0X1a01"
    // gives 0x1A01.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    return static_cast<uint16_t>(value);
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    // digits is a minimum width, e.g. Hex(0x1A01, 4) gives "0x1A01" and Hex(0x5, 4) gives
    // "0x0005".
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Reads an input file, or prints why not.
bool ReadInput(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes,
               const char* tooLargeText) {
    // Each read error gets its own refusal text. The return after the switch covers values outside
    // the listed errors.
    switch (ReadWholeFile(path, out, maxBytes)) {
        case FileReadError::None:
            return true;
        case FileReadError::CannotOpen:
            Refuse("cannot open '" + path + "' (missing, unreadable or not a regular file)");
            return false;
        case FileReadError::IsDirectory:
            Refuse("'" + path + "' is a directory");
            return false;
        case FileReadError::ReadFailed:
            Refuse("cannot read '" + path + "'");
            return false;
        case FileReadError::TooLarge:
            Refuse("'" + path + "' " + tooLargeText);
            return false;
    }
    return false;
}

const char* ModelName(UsbIds ids) {
    // The first table entry with both ids equal gives the name. nullptr means no entry matches.
    for (const DeviceModel& m : g_DeviceTable)
        if (m.vid == ids.vid && m.pid == ids.pid)
            return m.name;
    return nullptr;
}

// Why an update file cannot give an image, or nullopt when it can.
std::optional<std::string> PayloadProblem(const std::string& path, std::span<const uint8_t> file) {
    // Checked in this order: a file shorter than the header, a header with no payload, then a
    // payload over SUF_PAYLOAD_LIMIT.
    if (file.size() < SUF_HEADER_LEN)
        return "'" + path + "' is " + std::to_string(file.size()) +
               " bytes, shorter than the 512-byte header";
    const std::size_t payload = file.size() - SUF_HEADER_LEN;
    if (payload == 0)
        return "'" + path + "' holds no image (the header alone), which the updater refuses";
    if (payload > SUF_PAYLOAD_LIMIT)
        return "'" + path + "' has a payload of " + std::to_string(payload) +
               " bytes, over the limit of " + std::to_string(SUF_PAYLOAD_LIMIT) + " bytes";
    return std::nullopt;
}

std::string SignatureText(std::span<const uint8_t> file) {
    std::string text;
    // Shows at most FILE_SIGNATURE_LEN bytes, and fewer when the file is shorter.
    for (std::size_t i = 0; i < FILE_SIGNATURE_LEN && i < file.size(); ++i) {
        const uint8_t c = file[i];
        // Printable ASCII is kept as it is. Other bytes, and the backslash itself, become \xNN, so
        // a literal "\x41" in the file cannot be mistaken for an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            text += esc;
        }
    }
    return text;
}

int Pack(UsbIds target, const std::string& imagePath, const std::string& outPath) {
    std::vector<uint8_t> image;
    // The read limit is the payload limit, so an image that could not fit an update file is
    // refused before packing.
    if (!ReadInput(imagePath, image, SUF_PAYLOAD_LIMIT,
                   "is larger than the payload limit of 126976 (0x1F000) bytes"))
        return EXIT_REFUSED;
    // The updater refuses a file without an image, so none is made.
    if (image.empty())
        return Refuse("'" + imagePath + "' is empty: an update file needs an image");
    const std::vector<uint8_t> file = PackSuf(target, image);
    if (!WriteWholeFile(outPath, file))
        return Refuse("cannot write '" + outPath + "'");
    return 0;
}

int Unpack(const std::string& sufPath, const std::string& outPath, bool check) {
    std::vector<uint8_t> file;
    // The read cap is header plus payload limit, so an oversized file is refused as TooLarge.
    // PayloadProblem then catches files that are too short or hold only the header.
    if (!ReadInput(sufPath, file, SUF_HEADER_LEN + uint64_t{SUF_PAYLOAD_LIMIT},
                   "has a payload over the limit of 126976 (0x1F000) bytes"))
        return EXIT_REFUSED;
    if (auto problem = PayloadProblem(sufPath, file))
        return Refuse(*problem);
    // The signature is checked only without --no-check. Descrambling runs either way.
    if (check && !HasSufSignature(file))
        return Refuse("'" + sufPath + "' does not carry the update file signature (signature \"" +
                      SignatureText(file) + "\"; --no-check accepts it)");
    CImageBuffer image;
    // Anything other than 1 counts as a failed descramble.
    if (DecFirmwareImage(file, 0, UsbIds{}, image) != 1)
        return Refuse("'" + sufPath + "' cannot be descrambled");
    if (!WriteWholeFile(outPath, image.bytes()))
        return Refuse("cannot write '" + outPath + "'");
    return 0;
}

int Info(const std::string& sufPath) {
    std::vector<uint8_t> file;
    // A large cap lets a file over the payload limit still have its header printed before the
    // refusal.
    if (!ReadInput(sufPath, file, 64ull << 20, "is too large to be an update file"))
        return EXIT_REFUSED;
    // The header must be present before the target ids are read, which is why the optional result
    // is dereferenced without a check.
    if (file.size() < SUF_HEADER_LEN)
        return Refuse(*PayloadProblem(sufPath, file));
    const UsbIds ids = *ReadSufTargetIds(file);
    const bool signatureOk = HasSufSignature(file);
    const char* model = ModelName(ids);
    std::printf("signature: %s (%s)\n", SignatureText(file).c_str(),
                signatureOk ? "valid" : "not the update file signature");
    std::printf("vid: %s\n", Hex(ids.vid, 4).c_str());
    std::printf("pid: %s\n", Hex(ids.pid, 4).c_str());
    std::printf("payload: %zu bytes\n", file.size() - SUF_HEADER_LEN);
    std::printf("model: %s\n", model ? model : "(not in the device table)");
    std::fflush(stdout);
    // All fields are printed first. A file with a payload problem or a wrong signature still exits
    // with EXIT_REFUSED after them.
    if (auto problem = PayloadProblem(sufPath, file))
        return Refuse(*problem);
    if (!signatureOk)
        return Refuse("'" + sufPath + "' does not carry the update file signature");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = ProgramArguments(argc, argv);
    std::vector<std::string> positional;
    std::optional<std::string> vidText, pidText;
    bool noCheck = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Text without a leading '-', the lone "-", and everything after "--" are positional. The
        // first positional argument is the command.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            std::printf("%s%s", USAGE, HELP);
            return 0;
        } else if (arg == "--no-check") {
            noCheck = true;
        } else if (arg == "--vid" || arg == "--pid") {
            if (i + 1 >= args.size())
                return Usage((arg + " needs a value").c_str());
            (arg == "--vid" ? vidText : pidText) = args[++i];
        } else if (arg.rfind("--vid=", 0) == 0) {
            vidText = arg.substr(6);
        } else if (arg.rfind("--pid=", 0) == 0) {
            pidText = arg.substr(6);
        } else {
            return Usage(("unknown option '" + arg + "'").c_str());
        }
    }
    if (positional.empty())
        return Usage("no command given");
    const std::string command = positional[0];
    positional.erase(positional.begin());

    if (command == "pack") {
        if (noCheck)
            return Usage("--no-check belongs to unpack");
        if (!vidText || !pidText)
            return Usage("pack needs --vid and --pid");
        const auto vid = ParseId(*vidText);
        const auto pid = ParseId(*pidText);
        if (!vid)
            return Usage(("VID '" + *vidText + "' is not a 16-bit hex value").c_str());
        if (!pid)
            return Usage(("PID '" + *pidText + "' is not a 16-bit hex value").c_str());
        if (positional.size() != 2)
            return Usage("pack needs IMAGE and OUT.suf");
        return Pack(UsbIds{*vid, *pid}, positional[0], positional[1]);
    }
    // Options are checked against the command, so --vid, --pid or --no-check given to the wrong
    // command is a usage error and not ignored.
    if (vidText || pidText)
        return Usage("--vid and --pid belong to pack");
    if (command == "unpack") {
        if (positional.size() != 2)
            return Usage("unpack needs FILE.suf and OUT.bin");
        return Unpack(positional[0], positional[1], !noCheck);
    }
    if (command == "info") {
        if (noCheck)
            return Usage("--no-check belongs to unpack");
        if (positional.size() != 1)
            return Usage("info needs one FILE.suf");
        return Info(positional[0]);
    }
    return Usage(("unknown command '" + command + "'").c_str());
}
