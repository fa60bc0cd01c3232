#include <optional>
#include <vector>

#include "detect/detect.h"
#include "firmware/suf_file.h"
#include "hid/hid_io.h"
#include "isp/identity_probe.h"

namespace {

// The attached loader decides alone; without one, the application of the file's own model is
// enough. The identity word must name the file for families that check it; the others accept
// any file once their block could be read, and the word only decides whether the device
// object takes over the application's ids.
bool Probe(CDeviceUpdate& device, UsbIds file, IdentifyState& state) {
    const ChipFamilyInfo* loader = FindAttachedLoader(device);
    if (!loader)
        return IsDevicePresent(file) != 0;
    state.bLoaderReady = 1;
    if (loader->recording == FamilyRecording::WhenAttached)
        state.nChipFamily = loader->Code();

    const IdentityReading reading = ProbeIdentity(device, *loader, file);
    switch (reading.match) {
        case IdentityMatch::Unreadable:
            return false;
        case IdentityMatch::OtherTarget:
            return !loader->identityChecked;
        case IdentityMatch::FileTarget:
            break;
    }
    device.m_usDevVID = IdentityVid(reading.word);
    device.m_usDevPID = IdentityPid(reading.word);
    if (loader->recording == FamilyRecording::WhenIdentified)
        state.nChipFamily = loader->Code();
    return true;
}

}  // namespace

int IdentifyTarget(CDeviceUpdate& device, const std::string& path, IdentifyState& state) {
    std::vector<uint8_t> bytes;
    if (ReadWholeFile(path, bytes) != FileReadError::None)
        return 0;
    // A file too short to hold both id words names no target; nothing past its end is read.
    const std::optional<UsbIds> ids = ReadSufTargetIds(bytes);
    if (!ids)
        return 0;

    g_TempBuff.Assign(std::move(bytes));
    state.wFileVid = ids->vid;
    state.wFilePid = ids->pid;
    const int result = Probe(device, *ids, state) ? 1 : 0;
    g_TempBuff.Release();
    return result;
}
