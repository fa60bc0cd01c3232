#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <string>

#include "platform/platform.h"
#include "platform/whole_file_write.h"

namespace {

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

std::atomic<unsigned> g_tempCounter{0};

}  // namespace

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

std::ptrdiff_t SystemFileWrite(FileWriteTarget file, const void* data, std::size_t n) {
    ssize_t done;
    do {  // an interrupted write is repeated
        done = ::write(static_cast<int>(file), data, n);
    } while (done < 0 && errno == EINTR);
    return done;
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
    const bool written = WriteAllBytes(fd, bytes) && ::fsync(fd) == 0 && file.Close() &&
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
