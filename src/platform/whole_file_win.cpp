#include <windows.h>

#include <algorithm>
#include <atomic>
#include <limits>

#include "platform/platform.h"
#include "platform/whole_file_write.h"
#include "platform/win_text.h"

namespace {

// Closes the handle on every return path.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE h) : m_h(h) {}
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    ~CFileHandle() {
        if (valid())
            CloseHandle(m_h);
    }
    bool valid() const { return m_h != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_h; }
    // Closes now and reports whether the close succeeded.
    bool Close() {
        const HANDLE h = m_h;
        m_h = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

private:
    HANDLE m_h;
};

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

FileReadError ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    // Backup semantics let a folder be opened, so that it can be told apart from a missing
    // file; nothing is read from it.
    CFileHandle file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid())
        return FileReadError::CannotOpen;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        // Pipes and devices have no file information; they are refused like FIFOs on Linux.
        return FileReadError::CannotOpen;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return FileReadError::IsDirectory;
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return FileReadError::CannotOpen;
    const uint64_t length = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (length > maxBytes || length > std::numeric_limits<uint32_t>::max())
        return FileReadError::TooLarge;

    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(length), &got, nullptr))
        return FileReadError::ReadFailed;
    // One read of the whole length; a different count means the file changed under us.
    if (got != length)
        return FileReadError::ReadFailed;
    out = std::move(bytes);
    return FileReadError::None;
}

std::ptrdiff_t SystemFileWrite(FileWriteTarget file, const void* data, std::size_t n) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
    if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &done, nullptr))
        return -1;
    return static_cast<std::ptrdiff_t>(done);
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    // A temporary file beside the destination replaces it only once complete and flushed, so
    // a failed write leaves an earlier file as it was.
    const std::wstring target = WideFromUtf8(path);
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; created == INVALID_HANDLE_VALUE && attempt < 16; ++attempt) {
        // CREATE_NEW never takes over another writer's file (or one a crash left behind).
        temp = target + L".part-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(g_tempCounter.fetch_add(1));
        created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    if (created == INVALID_HANDLE_VALUE)
        return false;
    bool written = false;
    {
        CFileHandle file(created);
        written = WriteAllBytes(reinterpret_cast<FileWriteTarget>(file.get()), bytes) &&
                  FlushFileBuffers(file.get()) && file.Close();
    }
    if (written)
        written = MoveFileExW(temp.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!written)
        DeleteFileW(temp.c_str());
    return written;
}
