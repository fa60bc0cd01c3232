#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/platform.h"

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

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    CFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return fd.Close();
}
