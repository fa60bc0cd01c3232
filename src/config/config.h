// The product line's values, compiled in. Nothing else lives here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::string_view PROGRAM_NAME = "Orvik Firmware Update";

// Loader-mode ids. A device running its loader enumerates under one of four identities,
// combined from these five values (see CDeviceUpdate).
inline constexpr uint16_t CFG_ISP_VID0 = 0x6B10;
inline constexpr uint16_t CFG_ISP_VID1 = 0x6B11;
inline constexpr uint16_t CFG_ISP_VID2 = 0x6B12;
inline constexpr uint16_t CFG_ISP_PID0 = 0x3F00;
inline constexpr uint16_t CFG_ISP_PID1 = 0x3F01;

struct UsbIds {
    uint16_t vid;
    uint16_t pid;
    friend constexpr bool operator==(const UsbIds&, const UsbIds&) = default;
};

// Loader identities A to D, one per chip family (3, 7, 5, 6).
inline constexpr UsbIds LOADER_IDENTITY_A{CFG_ISP_VID0, CFG_ISP_PID0};
inline constexpr UsbIds LOADER_IDENTITY_B{CFG_ISP_VID1, CFG_ISP_PID0};
inline constexpr UsbIds LOADER_IDENTITY_C{CFG_ISP_VID2, CFG_ISP_PID0};
inline constexpr UsbIds LOADER_IDENTITY_D{CFG_ISP_VID0, CFG_ISP_PID1};

struct DeviceModel {
    uint16_t vid;
    uint16_t pid;
    const char* name;
    int group;  // the lookup searches groups 1, 2, 3 separately
};

inline constexpr std::size_t DEVICE_TABLE_SIZE = 45;
extern const std::array<DeviceModel, DEVICE_TABLE_SIZE> g_DeviceTable;

// A VID of the product line: a loader-mode VID or one of the device table.
bool IsProductLineVid(uint16_t vid);

// Targets whose application is counted by four interfaces, or as one whole device.
inline constexpr uint16_t FOUR_INTERFACE_PID = 0xD410;
inline constexpr uint16_t WHOLE_DEVICE_PID = 0xB205;

// APROM dump sizes chosen by the engineering PID.
inline constexpr uint16_t DUMP_FIRST_PID = 0xC301;
inline constexpr uint32_t DUMP_FIRST_BYTES = 30720;
inline constexpr uint16_t DUMP_SECOND_PID = 0x3F01;
inline constexpr uint32_t DUMP_SECOND_BYTES = 49152;
inline constexpr uint32_t DUMP_OTHER_BYTES = 65536;

inline constexpr uint16_t DEFAULT_ENGINEERING_VID = 0x6C20;
inline constexpr uint16_t DEFAULT_ENGINEERING_PID = 0x1A01;

// Update-file signature (12 bytes, no terminator) and the descrambling table.
inline constexpr std::size_t FILE_SIGNATURE_LEN = 12;
inline constexpr std::array<uint8_t, FILE_SIGNATURE_LEN> g_FileSignature = {
    'O', 'V', 'K', '-', 'S', 'U', 'F', '-', 'V', '1', '.', '0'};
inline constexpr std::array<uint8_t, 16> g_DecTable = {
    0xB6, 0x3D, 0xF8, 0x89, 0xA8, 0x44, 0x76, 0x21, 0x84, 0x2F, 0x90, 0x17, 0x7F, 0x37, 0xD2, 0xF6};

inline constexpr std::string_view UPDATE_SERVER_BASE_URL = "https://firmware.orvik.example";

// Loader images the program carries: resource id and exact size in bytes.
struct LoaderImageInfo {
    int id;
    std::size_t size;
};
inline constexpr std::array<LoaderImageInfo, 6> LOADER_IMAGES = {{
    {136, 3896},
    {1004, 3660},
    {1003, 3920},
    {135, 7780},
    {140, 3776},
    {1002, 3224},
}};
