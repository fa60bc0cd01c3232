#include "firmware/suf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>

namespace {

uint16_t ReadLe16(std::span<const uint8_t> bytes, uint32_t offset) {
    return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void WriteLe16(std::span<uint8_t> bytes, uint32_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Closes the descriptor on every return path.
class CFd {
public:
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now and reports whether the close succeeded (a write may fail only here).
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

std::atomic<FileWriteCall> g_fileWriteCall{nullptr};
std::atomic<unsigned> g_tempCounter{0};

// Every byte, or false. A short write is continued; an interrupted one repeated.
bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const FileWriteCall call = g_fileWriteCall.load();
        const std::ptrdiff_t n = call ? call(fd, bytes.data() + done, bytes.size() - done)
                                      : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::optional<UsbIds> ReadSufTargetIds(std::span<const uint8_t> file) {
    if (file.size() < SUF_IDS_END)
        return std::nullopt;
    return UsbIds{ReadLe16(file, SUF_VID_OFFSET), ReadLe16(file, SUF_PID_OFFSET)};
}

bool SufHasImage(std::span<const uint8_t> file) {
    return file.size() > SUF_HEADER_LEN;
}

bool HasSufSignature(std::span<const uint8_t> file) {
    return file.size() >= FILE_SIGNATURE_LEN &&
           std::equal(g_FileSignature.begin(), g_FileSignature.end(), file.begin());
}

void ScramblePayload(std::span<uint8_t> payload) {
    for (std::size_t i = 0; i < payload.size(); ++i) {
        const std::size_t block = i / SUF_SCRAMBLE_BLOCK;
        const std::size_t j = i % SUF_SCRAMBLE_BLOCK;
        payload[i] ^=
            static_cast<uint8_t>(g_DecTable[j % g_DecTable.size()] ^ (block & 0xFF) ^ (j & 0xFF));
    }
}

int DecFirmwareImage(std::span<const uint8_t> file, int bCheck, UsbIds device, CImageBuffer& out) {
    // Sizes are 32-bit here; a larger span could not have been loaded and would wrap below.
    if (file.size() > std::numeric_limits<uint32_t>::max())
        return 0;
    // Unsigned on purpose: a file shorter than the header wraps to a huge length and is
    // refused by the same limit test.
    const uint32_t payloadLen = static_cast<uint32_t>(file.size()) - SUF_HEADER_LEN;
    if (payloadLen > SUF_PAYLOAD_LIMIT)
        return 0;

    if (bCheck != 0) {
        if (!HasSufSignature(file))
            return 0;
        if (ReadLe16(file, SUF_VID_OFFSET) != device.vid)
            return 0;
        if (ReadLe16(file, SUF_PID_OFFSET) != device.pid)
            return 0;
    }

    // Built aside and swapped in, so `out` only changes on success and `file` may even be
    // the bytes of `out` itself.
    const auto payload = file.subspan(SUF_HEADER_LEN, payloadLen);
    std::vector<uint8_t> image(payload.begin(), payload.end());
    ScramblePayload(image);
    out.Assign(std::move(image));
    return 1;
}

std::vector<uint8_t> PackSuf(UsbIds target, std::span<const uint8_t> image) {
    std::vector<uint8_t> file(SUF_HEADER_LEN + image.size(), 0);
    std::copy(g_FileSignature.begin(), g_FileSignature.end(), file.begin());
    WriteLe16(file, SUF_PID_OFFSET, target.pid);
    WriteLe16(file, SUF_VID_OFFSET, target.vid);
    std::copy(image.begin(), image.end(), file.begin() + SUF_HEADER_LEN);
    ScramblePayload(std::span<uint8_t>(file).subspan(SUF_HEADER_LEN));
    return file;
}

FileReadError ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, uint64_t maxBytes) {
    // Non-blocking open so that a FIFO or device node cannot stall the caller; it is refused
    // below anyway, and the flag has no effect on regular files.
    CFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return FileReadError::CannotOpen;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return FileReadError::CannotOpen;
    if (S_ISDIR(st.st_mode))
        return FileReadError::IsDirectory;
    if (!S_ISREG(st.st_mode))
        return FileReadError::CannotOpen;
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length > maxBytes || length > std::numeric_limits<uint32_t>::max())
        return FileReadError::TooLarge;

    std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
    ssize_t got;
    do {
        got = ::read(fd.get(), bytes.data(), bytes.size());
    } while (got < 0 && errno == EINTR);
    // One read of the whole length; a different count means the file changed under us.
    if (got < 0 || static_cast<uint64_t>(got) != length)
        return FileReadError::ReadFailed;
    out = std::move(bytes);
    return FileReadError::None;
}

void SetFileWriteCall(FileWriteCall call) {
    g_fileWriteCall.store(call);
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    // The bytes go to a new file beside the destination, which replaces it by a rename only
    // once it is complete and on disk: a failed or interrupted write leaves an earlier file
    // as it was, and never a partial one under the destination's name.
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = path.substr(folder.size());
    if (name.empty())
        return false;
    std::string tempPath;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        // Short enough for any file name limit; O_EXCL never takes over another's file.
        tempPath = folder + "." + name.substr(0, 160) + ".part-" + std::to_string(::getpid()) +
                   "-" + std::to_string(g_tempCounter.fetch_add(1));
        fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    CFd file(fd);
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0 && file.Close() &&
                         ::rename(tempPath.c_str(), path.c_str()) == 0;
    if (!written) {
        ::unlink(tempPath.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder (best effort: the file is whole
    // either way).
    CFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

bool LoadUpdateFile(const std::string& path, UsbIds& fileIds) {
    std::vector<uint8_t> file;
    if (ReadWholeFile(path, file) != FileReadError::None)
        return false;
    // A file too short to name its target is left unloaded rather than read past its end.
    const std::optional<UsbIds> ids = ReadSufTargetIds(file);
    if (!ids)
        return false;

    // The image belongs to the file it came from, so it goes with a replaced file; with no
    // file loaded there is nothing to replace and an existing image stays.
    if (!g_APROMBuff.empty()) {
        g_APROMBuff.Release();
        if (!g_DecAPROMBuff.empty())
            g_DecAPROMBuff.Release();
    }
    g_APROMBuff.Assign(std::move(file));
    fileIds = *ids;
    return true;
}
