// The report trace: one line per report written or read by the HID transport.
//   W vvvv:pppp <130 hex digits>      the 65-byte report written, report id first
//   R vvvv:pppp <hex of bytes read>   or  R vvvv:pppp TIMEOUT
//   ABSENT vvvv:pppp                  no interface had the ids
// Lower-case hex; the ids are those the exchange asked for. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

using ReportTraceSink = std::function<void(std::string_view line)>;

// Sends every trace line to `sink` (line without newline); an empty sink ends tracing.
void SetReportTraceSink(ReportTraceSink sink);
// Appends trace lines to the file at `path`. False when it cannot be opened.
bool OpenReportTraceFile(const std::string& path);
void CloseReportTrace();

void TraceWrite(uint16_t vid, uint16_t pid, std::span<const uint8_t> report);
void TraceRead(uint16_t vid, uint16_t pid, std::span<const uint8_t> bytes);
void TraceReadFailed(uint16_t vid, uint16_t pid);
void TraceAbsent(uint16_t vid, uint16_t pid);
