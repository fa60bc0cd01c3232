/*
 * Classifies interface paths by searching them, upper-cased, for "VID_xxxx&PID_xxxx" substrings.
 * Loader identities are tested first in A, B, C, D order, and the first match decides. Otherwise
 * the file's target is tracked through InterfaceMarks until every expected interface has been
 * seen. How many interfaces that takes, and whether completion posts a Stop, depends on the file's
 * pid. Removal uses the same loader test.
 */
#include <cstdio>
#include <string_view>

#include "detect/detect.h"

namespace {

std::string UpperAscii(std::string_view path) {
    std::string upper(path);
    // Only ASCII a..z are changed; other bytes pass through, so the upper-case hex of the patterns
    // matches a path in any case.
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// "VID_%04X&PID_%04X", with "&MI_0n" appended for interface n (0..3) when given.
std::string IdPattern(UsbIds ids, int interfaceNumber = -1) {
    // The longest pattern, "VID_XXXX&PID_XXXX&MI_0n", is 23 characters, within the buffer.
    char text[32];
    if (interfaceNumber < 0) {
        std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", ids.vid, ids.pid);
    } else {
        std::snprintf(text, sizeof text, "VID_%04X&PID_%04X&MI_%02d", ids.vid, ids.pid,
                      interfaceNumber);
    }
    return text;
}

bool Contains(const std::string& upperPath, UsbIds ids, int interfaceNumber = -1) {
    return upperPath.find(IdPattern(ids, interfaceNumber)) != std::string::npos;
}

struct LoaderPattern {
    UsbIds ids;
    ArrivalKind kind;
};
// Arrival tests the loaders in this order; the first found decides.
constexpr LoaderPattern LOADER_PATTERNS[] = {
    {LOADER_IDENTITY_A, ArrivalKind::LoaderA},
    {LOADER_IDENTITY_B, ArrivalKind::LoaderB},
    {LOADER_IDENTITY_C, ArrivalKind::LoaderC},
    {LOADER_IDENTITY_D, ArrivalKind::LoaderD},
};

// Marks interfaces first..last that the path names; completes when all of them are seen.
ArrivalKind MarkInterfaces(const std::string& upperPath, UsbIds file, int first, int last,
                           InterfaceMarks& marks) {
    bool named = false;
    for (int n = first; n <= last; ++n) {
        if (Contains(upperPath, file, n)) {
            marks.seen[n] = true;
            named = true;
        }
    }
    // Once every interface in the range has been seen, the marks are cleared, so the next full set
    // completes again. For example, with range 0..1, MI_00 gives Partial and a later MI_01 gives
    // Complete and resets both marks.
    for (int n = first; n <= last; ++n) {
        // A path that names none of the range while the set is still incomplete reports None, not
        // Partial.
        if (!marks.seen[n])
            return named ? ArrivalKind::TargetPartial : ArrivalKind::None;
    }
    for (int n = first; n <= last; ++n)
        marks.seen[n] = false;
    return ArrivalKind::TargetComplete;
}

}  // namespace

ArrivalResult ClassifyArrival(const std::string& path, uint16_t fileVid, uint16_t filePid,
                              InterfaceMarks& marks) {
    const std::string upper = UpperAscii(path);
    for (const LoaderPattern& loader : LOADER_PATTERNS) {
        // The loader test ignores the interface number, so any interface of a loader identity
        // decides the result.
        if (Contains(upper, loader.ids))
            return {loader.kind, false};
    }

    const UsbIds file{fileVid, filePid};
    if (filePid == FOUR_INTERFACE_PID) {
        // These targets are reset by their own firmware; no Stop command follows.
        return {MarkInterfaces(upper, file, 0, 3, marks), false};
    }
    // Any path containing the target's ids completes at once with a Stop, and the marks are not
    // touched.
    if (filePid == WHOLE_DEVICE_PID) {
        if (!Contains(upper, file))
            return {};
        return {ArrivalKind::TargetComplete, true};
    }
    // The remaining targets need interfaces 0 and 1, and only completion posts the Stop.
    const ArrivalKind kind = MarkInterfaces(upper, file, 0, 1, marks);
    return {kind, kind == ArrivalKind::TargetComplete};
}

bool IsLoaderRemoval(const std::string& path) {
    const std::string upper = UpperAscii(path);
    for (const LoaderPattern& loader : LOADER_PATTERNS) {
        if (Contains(upper, loader.ids))
            return true;
    }
    return false;
}
