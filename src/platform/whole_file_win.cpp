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

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<DWORD>::max())
        return false;
    CFileHandle file(CreateFileW(WideFromUtf8(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return false;
    DWORD done = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) ||
        done != bytes.size())
        return false;
    return file.Close();
}
