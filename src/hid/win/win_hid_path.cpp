/*
 * Finds the USB interface number in a device interface path by a case-insensitive scan for "&MI_"
 * followed by two hexadecimal digits.
 */
#include "hid/win/win_hid_path.h"

#include <cctype>

namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

}  // namespace

int InterfaceNumberFromPath(std::string_view path) {
    // The system reports paths in either case ("&mi_01" from SetupAPI, "&MI_01" from some
    // notifications).
    constexpr std::string_view KEY = "&MI_";
    // The bound keeps two characters after the key inside the path, so "x&MI_0" is never matched.
    for (std::size_t at = 0; at + KEY.size() + 2 <= path.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < KEY.size() && match; ++i)
            match = std::toupper(static_cast<unsigned char>(path[at + i])) == KEY[i];
        if (!match)
            continue;
        const int high = HexDigit(path[at + KEY.size()]);
        const int low = HexDigit(path[at + KEY.size() + 1]);
        // Only the first key decides: "&mi_0A" gives 10, while "&MI_G1" gives -1 even if a later
        // key is well formed.
        return high < 0 || low < 0 ? -1 : high * 16 + low;
    }
    return -1;
}
