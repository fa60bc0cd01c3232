#include <iconv.h>

#include <cerrno>

#include "online/firmware_info.h"

std::string DecodeCp949(std::string_view text) {
    const iconv_t cd = iconv_open("UTF-8", "CP949");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(text);  // no converter: ASCII still reads right
    std::string out;
    out.reserve(text.size());  // the usual text is ASCII, one byte for one
    // iconv's input is not written through; its type only predates const.
    char* src = const_cast<char*>(text.data());
    size_t srcLeft = text.size();
    char buf[4096];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG && dst != buf)
                continue;
            // glibc may report a sequence cut off at the end after taking its bytes: nothing is
            // left to skip then, and stepping on would run past the text.
            if (srcLeft == 0) {
                out += "\xEF\xBF\xBD";
                break;
            }
            // An invalid or cut-off sequence: one replacement character for its first byte.
            out += "\xEF\xBF\xBD";
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}
