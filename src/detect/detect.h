// Device detection: which target an update file names and in which form it is attached,
// what an arriving or departing interface path means, model names and version texts.
// Toolkit-free; the controller owns the state these functions read and write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/config.h"
#include "isp/device_update.h"

// ---- Target identification ----

// The controller fields identification reads and writes.
struct IdentifyState {
    uint16_t wFileVid = 0;  // m_wFileVid: header word at 0x12 of the last identified file
    uint16_t wFilePid = 0;  // m_wFilePid: header word at 0x10
    int bLoaderReady = 0;   // set to 1 when a loader identity is found; never cleared here
    // Recorded as the attached loader's family row says (CHIP_FAMILIES); the default family
    // and the application leave it.
    int nChipFamily = DEFAULT_CHIP_FAMILY;
};

// Reads the file (into g_TempBuff, released before return), sets the file ids, probes loader
// identities A, B, C, D, then the file's own ids, and compares identity words. Returns 1 when
// the file's target is attached. A file that cannot be read, or is shorter than 0x14 bytes,
// gives 0 with every field unchanged. Sets device.m_usDevVID/PID from a matching identity word.
int IdentifyTarget(CDeviceUpdate& device, const std::string& path, IdentifyState& state);

// ---- Arrival and removal of interface paths ----

enum class ArrivalKind {
    None,  // matches nothing
    LoaderA,
    LoaderB,
    LoaderC,
    LoaderD,
    TargetComplete,  // the file's target has now presented all its interfaces
    TargetPartial,   // an interface of the target arrived; the set is not complete yet
};

struct ArrivalResult {
    ArrivalKind kind = ArrivalKind::None;
    bool postStop = false;  // completion posts command 4 (not for FOUR_INTERFACE_PID targets)
};

// The interface marks: which of the target's interfaces 0..3 have been seen since the marks
// were last cleared. Owned by the controller, touched only on the window thread.
struct InterfaceMarks {
    std::array<bool, 4> seen{};
};

// Classifies an arriving interface path (any case; compared upper-cased) for the file's ids,
// updating the marks (a completed set clears them). Loader patterns are tested first (A, B,
// C, D), then the application patterns chosen by filePid.
ArrivalResult ClassifyArrival(const std::string& path, uint16_t fileVid, uint16_t filePid,
                              InterfaceMarks& marks);

// True when a removed path is one of the loader identities A, B, C or D. (Identity C is
// included: a removed loader is no longer ready, whatever its family.)
bool IsLoaderRemoval(const std::string& path);

// ---- Model names and versions ----

// Index 0..44 into g_DeviceTable, or DEVICE_TABLE_SIZE or more for a pair in no group. Never
// names the model of an earlier hit for an unknown pair.
unsigned FindModelIndex(uint16_t vid, uint16_t pid);
// Model name of an index below DEVICE_TABLE_SIZE.
const char* ModelName(unsigned index);

// The ids of the first attached interface (in enumeration order) of an application in the
// device table; nullopt when none is attached. Loaders are not looked at.
std::optional<UsbIds> FindAttachedApplication();

// "<model> (Ver %X.%X%X)" or "Unknown Device (Ver %X.%X%X)".
std::string FormatVersionText(uint16_t vid, uint16_t pid, const uint8_t version[3]);

// Version text from an update file path: the second underscore field, its first two
// characters (UTF-8 code points, never half of one), a point, the rest ("0108" -> "01.08";
// no underscore -> ".").
std::string FileVersionFromPath(const std::string& path);

// The engineering VID/PID edits: hexadecimal, optional 0x/0X prefix, stops at the first
// non-hex character, empty -> 0; the low 16 bits are kept.
uint16_t ParseHexId(const std::string& text);
