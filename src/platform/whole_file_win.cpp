#include <windows.h>

#include <limits>

#include "platform/platform.h"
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

// Writes here cannot be replaced (the hook's descriptor is a POSIX one); the tests that need
// it fail on this platform rather than pass unseen.
void SetFileWriteCall(FileWriteCall) {}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    // A temporary file beside the destination replaces it only once complete and flushed, so
    // a failed write leaves an earlier file as it was.
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return false;
    const std::wstring target = WideFromUtf8(path);
    const std::wstring temp = target + L".part-" + std::to_wstring(GetCurrentProcessId());
    bool written = false;
    {
        CFileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid())
            return false;
        DWORD done = 0;
        written =
            WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
            done == bytes.size() && FlushFileBuffers(file.get()) && file.Close();
    }
    if (written)
        written = MoveFileExW(temp.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!written)
        DeleteFileW(temp.c_str());
    return written;
}
