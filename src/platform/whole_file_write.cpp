/*
 * Writes a whole byte span through a swappable write function, calling it again on short writes
 * until every byte is out or one call fails.
 */
#include "platform/whole_file_write.h"

#include <atomic>

namespace {

std::atomic<FileWriteCall> g_fileWriteCall{nullptr};

}  // namespace

void SetFileWriteCall(FileWriteCall call) {
    g_fileWriteCall.store(call);
}

bool WriteAllBytes(FileWriteTarget file, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const FileWriteCall call = g_fileWriteCall.load();
        const std::ptrdiff_t n =
            (call ? call : SystemFileWrite)(file, bytes.data() + done, bytes.size() - done);
        // A zero count fails too, since retrying a call that wrote nothing could loop forever.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
