// An update file's contents are whatever the user picked: loading it, identifying its target
// and descrambling it must refuse or accept any bytes, never read or write out of bounds.
// The file goes through the real file reading (a memory-backed file opened by path) and
// identification probes a virtual bus with the file's target attached.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "detect/detect.h"
#include "firmware/image_buffers.h"
#include "firmware/suf_file.h"
#include "hid/hid_backend.h"
#include "hid/sim/virtual_bus.h"
#include "hid/sim/virtual_clock.h"

namespace {

void Require(bool holds) {
    if (!holds)
        __builtin_trap();
}

struct Fixture {
    CVirtualClock clock;
    CVirtualBus bus{clock};
    int fd = -1;
    std::string path;

    Fixture() {
        SetClock(&clock);
        SetHidBackend(&bus);
        // The target of the seed files, running its application (identification then asks
        // only whether it is present: no flash read per input).
        SimDeviceConfig config;
        config.vid = 0x6C20;
        config.pid = 0x1A01;
        bus.AddDevice(config);
        fd = memfd_create("update-file", MFD_CLOEXEC);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture f;
    const std::span<const uint8_t> file(data, size);
    if (ftruncate(f.fd, 0) != 0 || pwrite(f.fd, data, size, 0) != static_cast<ssize_t>(size))
        __builtin_trap();

    // The load into g_APROMBuff, then DecFirmware with and without the checks.
    CDeviceUpdate device(CFG_ISP_VID0, CFG_ISP_VID1, CFG_ISP_VID2, CFG_ISP_PID0, CFG_ISP_PID1);
    UsbIds ids{};
    const bool loaded = LoadUpdateFile(f.path, ids);
    Require(loaded == ReadSufTargetIds(file).has_value());
    if (loaded) {
        Require(g_APROMBuff.size() == size);
        device.m_usDevVID = ids.vid;
        device.m_usDevPID = ids.pid;
        for (int bCheck : {0, 1}) {
            g_DecAPROMBuff.Release();
            const int made = device.DecFirmware(bCheck);
            Require(made == 0 || g_DecAPROMBuff.size() == size - SUF_HEADER_LEN);
        }
    }

    // Identification reads the file a second time and probes the bus.
    IdentifyState state;
    const int found = IdentifyTarget(device, f.path, state);
    Require(found == 0 || loaded);
    Require(g_TempBuff.empty());

    // The descrambling on the bytes themselves, the file's own ids expected.
    CImageBuffer image;
    DecFirmwareImage(file, 1, ReadSufTargetIds(file).value_or(UsbIds{}), image);

    ReleaseFirmwareBuffers();
    g_DecAPROMBuff.Release();
    return 0;
}
