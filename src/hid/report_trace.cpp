/*
 * Formats HID report traffic as text lines and hands each to one process-wide sink kept under a
 * mutex. Each Trace function first asks Tracing, so the hex is only built while a sink is set;
 * Emit then locks again and calls the sink, and a sink cleared between the two locks just drops
 * that line. OpenReportTraceFile installs a sink that shares ownership of the file, so the file
 * closes once that sink is replaced or cleared.
 */
#include "hid/report_trace.h"

#include <cstdio>
#include <memory>

#include "platform/mutex.h"
#include "platform/platform.h"

namespace {

CMutex g_traceMutex;
ReportTraceSink g_traceSink GUARDED_BY(g_traceMutex);

std::string IdsText(uint16_t vid, uint16_t pid) {
    char buf[16];
    // Four lower-case hex digits each: VID 0x6C20 and PID 0x1A01 give "6c20:1a01", 9 characters
    // plus the terminator.
    std::snprintf(buf, sizeof buf, "%04x:%04x", vid, pid);
    return buf;
}

// Two digits per byte, high nibble first: bytes 0x0A 0xF3 give "0af3"; an empty span gives "".
std::string HexText(std::span<const uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        s.push_back(kDigits[b >> 4]);
        s.push_back(kDigits[b & 0xF]);
    }
    return s;
}

void Emit(const std::string& line) {
    CMutexLock lock(g_traceMutex);
    if (g_traceSink)
        g_traceSink(line);
}

bool Tracing() {
    CMutexLock lock(g_traceMutex);
    return static_cast<bool>(g_traceSink);
}

}  // namespace

void SetReportTraceSink(ReportTraceSink sink) {
    CMutexLock lock(g_traceMutex);
    g_traceSink = std::move(sink);
}

bool OpenReportTraceFile(const std::string& path) {
    // The deleter is reached for a null pointer as well, hence its check; otherwise it closes the
    // file when the last copy of the sink lambda holding it goes away.
    std::shared_ptr<std::FILE> file(OpenFileUtf8(path, "a"), [](std::FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!file)
        return false;
    SetReportTraceSink([file](std::string_view line) {
        std::fprintf(file.get(), "%.*s\n", static_cast<int>(line.size()), line.data());
        // Flushed after each line so the file is complete up to the last report even if the
        // process stops abruptly.
        std::fflush(file.get());
    });
    return true;
}

void CloseReportTrace() {
    SetReportTraceSink(nullptr);
}

void TraceWrite(uint16_t vid, uint16_t pid, std::span<const uint8_t> report) {
    if (Tracing())
        Emit("W " + IdsText(vid, pid) + " " + HexText(report));
}

void TraceRead(uint16_t vid, uint16_t pid, std::span<const uint8_t> bytes) {
    if (Tracing())
        Emit("R " + IdsText(vid, pid) + " " + HexText(bytes));
}

void TraceReadFailed(uint16_t vid, uint16_t pid) {
    if (Tracing())
        Emit("R " + IdsText(vid, pid) + " TIMEOUT");
}

void TraceAbsent(uint16_t vid, uint16_t pid) {
    if (Tracing())
        Emit("ABSENT " + IdsText(vid, pid));
}
