// The state file of a simulated device: what outlives a run (SimDeviceState), so that a
// second run meets the device as the first left it.
//
// Format 1: text header lines, then the regions, then an end line. Numbers in the header
// are hexadecimal for ids and addresses, decimal for lengths.
//
//   orvik simulated device
//   format 1
//   vid 6C20
//   pid 1A01
//   family 3
//   version 01.00.00                 the maker's application's version bytes
//   boots aprom|ldrom                the configuration's boot selection
//   makers-application yes|no        APROM never erased nor written since made
//   makers-loader yes|no             LDROM holds the maker's loader, untouched
//   aprom-written yes|no             APROM written since made
//   image-end <decimal>              end of the image written since the last erase
//   region aprom <hex offset> <decimal length>
//   <length raw bytes>
//   region ldrom <hex offset> <decimal length>
//   <length raw bytes>
//   region config <hex address> <decimal length>     (one per run of consecutive bytes)
//   <length raw bytes>
//   end
//
// Each region's bytes are followed by a newline. APROM is stored from the family's base up
// to the last byte ever written (the rest reads 0xFF); LDROM whole (4096 or 8192 bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hid/sim/sim_device_model.h"

std::vector<uint8_t> EncodeSimDeviceState(const SimDeviceState& state);
// False with a one-line reason when `bytes` are not a state of format 1.
bool DecodeSimDeviceState(std::span<const uint8_t> bytes, SimDeviceState& state,
                          std::string& error);

enum class SimStateLoad { Loaded, Missing, Bad };
// Missing when no file is at `path`; Bad (with a reason) when it cannot be read or decoded.
SimStateLoad LoadSimDeviceState(const std::string& path, SimDeviceState& state, std::string& error);
// Writes the state whole: into `path`.new, then renamed over `path`, so that a program killed
// at any moment leaves either the old state or the new one. No fsync: the file has to outlive
// the process, not the machine.
bool SaveSimDeviceState(const std::string& path, const SimDeviceState& state);
