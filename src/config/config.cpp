/*
 * Defines the compiled-in device table and a test for whether a VID belongs to the product line.
 * The table's ids, names and lookup groups are fixed at build time and are read through
 * g_DeviceTable. IsProductLineVid checks the three loader VIDs and then every table entry.
 */
#include "config/config.h"

// The element count must equal DEVICE_TABLE_SIZE. The group field splits the entries for a lookup
// that searches groups 1, 2 and 3 separately, and some names occur under more than one pid.
const std::array<DeviceModel, DEVICE_TABLE_SIZE> g_DeviceTable = {{
    {0x6C20, 0x1A01, "Orvik K61 Wired", 1},
    {0x6C20, 0x1A02, "Orvik K61 Wireless", 1},
    {0x6C20, 0xE110, "Orvik K87 Tenkeyless", 2},
    {0x6C20, 0xE111, "Orvik K87 Tenkeyless RGB", 2},
    {0x6C20, 0xB205, "Orvik Pulse Mouse", 2},
    {0x6C20, 0xC301, "Orvik Glide Mouse", 2},
    {0x6C20, 0xE112, "Orvik K87 Tenkeyless", 2},
    {0x6C20, 0xD410, "Orvik K108 Full Size", 2},
    {0x6C20, 0xD411, "Orvik K108 Full Size Silent", 2},
    {0x6C20, 0xF520, "Orvik Numpad 21", 2},
    {0x6C20, 0x0630, "Orvik Mini 40", 2},
    {0x6C20, 0x2631, "Orvik Mini 40 Hot-Swap", 2},
    {0x6C21, 0x3740, "Orvik Tactile 68", 2},
    {0x6C21, 0x4741, "Orvik Tactile 68 Pro", 2},
    {0x6C21, 0x5850, "Orvik Aero Mouse", 2},
    {0x6C21, 0x6851, "Orvik Aero Mouse Wireless", 2},
    {0x6C21, 0x7960, "Orvik Split 60", 2},
    {0x6C21, 0x8961, "Orvik Split 60 Low Profile", 2},
    {0x6C21, 0x9A70, "Orvik Ergo 96", 3},
    {0x6C21, 0xAA71, "Orvik Ergo 96 Wireless", 3},
    {0x6C21, 0x1B80, "Orvik Office 104", 3},
    {0x6C21, 0xEB81, "Orvik Office 104 Quiet", 3},
    {0x6C21, 0xBC90, "Orvik Trackball T2", 3},
    {0x6C21, 0xCC91, "Orvik Vertical Mouse V1", 3},
    {0x6C21, 0xDDA0, "Orvik K75 Gasket", 3},
    {0x6C21, 0xFDA1, "Orvik K75 Gasket Knob", 3},
    {0x6C21, 0x0EB0, "Orvik Macro Pad 12", 3},
    {0x6C22, 0x2EB1, "Orvik Macro Pad 16", 3},
    {0x6C22, 0x3FC0, "Orvik Travel 65", 3},
    {0x6C22, 0x40C1, "Orvik Travel 65 Bluetooth", 3},
    {0x6C22, 0x51D0, "Orvik Arena Gaming Mouse", 3},
    {0x6C22, 0x61D1, "Orvik Arena Gaming Mouse Pro", 3},
    {0x6C22, 0x72E0, "Orvik Alice 65", 3},
    {0x6C22, 0x82E1, "Orvik Alice 65 RGB", 3},
    {0x6C22, 0x93F0, "Orvik Compact 84", 3},
    {0x6C22, 0xA3F1, "Orvik Compact 84 Wireless", 3},
    {0x6C22, 0x1401, "Orvik Studio 98", 3},
    {0x6C22, 0xE402, "Orvik Studio 98 Hot-Swap", 3},
    {0x6C22, 0xB503, "Orvik Feather Mouse", 3},
    {0x6C22, 0xC504, "Orvik Feather Mouse Mini", 3},
    {0x6C22, 0xD605, "Orvik Titan 108 Optical", 3},
    {0x6C22, 0xF606, "Orvik Pad XL", 3},
    {0x6C22, 0x0707, "Orvik K61 Lite", 3},
    {0x6C22, 0x2708, "Orvik Nano Receiver", 3},
    {0x6C22, 0x9809, "Orvik Dock 2", 3},
}};

// Returns true for any of the three loader-mode VIDs before scanning the table. Otherwise it does
// a linear scan over all 45 entries that compares only the VID, so the result does not depend on
// the pid.
bool IsProductLineVid(uint16_t vid) {
    if (vid == CFG_ISP_VID0 || vid == CFG_ISP_VID1 || vid == CFG_ISP_VID2)
        return true;
    for (const DeviceModel& model : g_DeviceTable) {
        if (model.vid == vid)
            return true;
    }
    return false;
}
