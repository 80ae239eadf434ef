#include "platform/linux/linux_files.h"

#include "platform/linux/device_root.h"
#include "platform/linux/timed_flock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tw {

namespace {

constexpr std::size_t kRandomLength = 6; // mkostemp's XXXXXX

// Closes on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over to another owner.
    int release() { return std::exchange(m_fd, -1); }
    // close() reports late write errors; the descriptor is gone either way.
    bool reset()
    {
        if (m_fd < 0)
            return true;
        int result = ::close(m_fd);
        m_fd = -1;
        return result == 0;
    }

private:
    int m_fd;
};

int openRetrying(const char* path, int flags, mode_t mode = 0)
{
    int fd;
    do
        fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Never follows a final symlink and never waits for a writer of a FIFO or a device.
FileDescriptor openRegularForReading(const std::string& hostPath, struct stat& status)
{
    FileDescriptor fd(openRetrying(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileDescriptor();
    return fd;
}

bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool syncRetrying(int fd)
{
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

std::string directoryOf(const std::string& hostPath)
{
    auto slash = hostPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string nameOf(const std::string& hostPath)
{
    auto slash = hostPath.rfind('/');
    return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// A replaced file keeps its permissions, except that nobody else may write it: a file others could
// write is one any local user could rewrite. A new one is readable by everyone.
mode_t modeForReplacement(const std::string& hostPath)
{
    struct stat status;
    if (::lstat(hostPath.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return status.st_mode & 07777 & ~mode_t(022);
    return 0644;
}

class LinuxFileLock final : public FileLock {
public:
    explicit LinuxFileLock(int fd)
        : m_fd(fd)
    {
    }
    // Closing the only descriptor of this open file releases the flock.

private:
    FileDescriptor m_fd;
};

// Reads with read(2), never through a mapping: a file that another process truncates meanwhile
// only ends early, where a mapping of it would fault.
class LinuxFileReading final : public FileReading {
public:
    LinuxFileReading(FileDescriptor fd, std::size_t maxBytes, std::size_t size)
        : m_fd(std::move(fd))
        , m_maxBytes(maxBytes)
        , m_size(size)
    {
    }

    std::optional<std::size_t> read(char* into, std::size_t capacity) override
    {
        ssize_t got;
        do
            got = ::read(m_fd.get(), into, capacity);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            return std::nullopt;
        m_total += static_cast<std::size_t>(got);
        if (m_total > m_maxBytes)
            return std::nullopt;
        return static_cast<std::size_t>(got);
    }
    std::size_t sizeWhenOpened() const override { return m_size; }

private:
    FileDescriptor m_fd;
    std::size_t m_maxBytes;
    std::size_t m_size;
    std::size_t m_total = 0;
};

} // namespace

std::unique_ptr<FileReading> LinuxFiles::openRegular(const std::string& path, std::size_t maxBytes)
{
    struct stat status;
    FileDescriptor fd = openRegularForReading(hostPath(path), status);
    if (!fd || static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return nullptr;
    // Read from start to end once: a larger read-ahead window.
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<LinuxFileReading>(std::move(fd), maxBytes, static_cast<std::size_t>(status.st_size));
}

std::optional<std::string> LinuxFiles::readRegular(const std::string& path, std::size_t maxBytes)
{
    struct stat status;
    FileDescriptor fd = openRegularForReading(hostPath(path), status);
    if (!fd || static_cast<std::uint64_t>(status.st_size) > maxBytes)
        return std::nullopt;

    // The file may change while it is read: read until end of file, at most one byte past the cap.
    const std::size_t limit = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
    std::string content;
    content.resize(static_cast<std::size_t>(status.st_size));
    std::size_t filled = 0;
    while (true) {
        if (filled == content.size()) {
            if (content.size() >= limit)
                break;
            // The usual end: the file is as long as it said. Probe for more with a small read
            // rather than doubling (and touching) a buffer as large as the file.
            char probe[4096];
            ssize_t more = ::read(fd.get(), probe, sizeof probe);
            if (more < 0 && errno == EINTR)
                continue;
            if (more < 0)
                return std::nullopt;
            if (more == 0)
                break;
            content.append(probe, static_cast<std::size_t>(more));
            filled += static_cast<std::size_t>(more);
            continue;
        }
        ssize_t got = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > maxBytes)
        return std::nullopt;
    content.resize(filled);
    return content;
}

bool LinuxFiles::writeAtomic(const std::string& path, std::string_view bytes)
{
    const std::string target = hostPath(path);
    std::string temporary = target + kTemporaryInfix + std::string(kRandomLength, 'X');
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return false;

    bool written = ::fchmod(fd.get(), modeForReplacement(target)) == 0
        && writeAll(fd.get(), bytes)
        && syncRetrying(fd.get());
    written = fd.reset() && written;
    // rename replaces a symlink at the target itself, never the file it points to.
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }

    // The rename is durable once the directory is. Past the rename the new content is in place, so
    // a failure to flush the directory is not reported as an unchanged target.
    FileDescriptor directory(openRetrying(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory)
        syncRetrying(directory.get());
    return true;
}

std::unique_ptr<FileLock> LinuxFiles::lockExclusive(const std::string& lockPath, double maxWaitSeconds)
{
    // Private to its owner: flock needs only read access, so a lock file others can read is one
    // any local user can hold.
    int fd = openRetrying(hostPath(lockPath).c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return nullptr;
    auto lock = std::make_unique<LinuxFileLock>(fd);
    struct stat status;
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return nullptr;
    // A lock file made readable by an earlier version is closed to others from now on.
    if (status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
        ::fchmod(fd, 0600);

    if (std::isinf(maxWaitSeconds)) {
        int result;
        do
            result = ::flock(fd, LOCK_EX);
        while (result != 0 && errno == EINTR);
        return result == 0 ? std::move(lock) : nullptr;
    }
    const int held = lockWithin(fd, hostPath(lockPath), maxWaitSeconds);
    if (held < 0)
        return nullptr;
    if (held != fd)
        lock = std::make_unique<LinuxFileLock>(held);
    return lock;
}

void LinuxFiles::removeTemporaries(const std::string& path)
{
    const std::string target = hostPath(path);
    const std::string prefix = nameOf(target) + kTemporaryInfix;
    FileDescriptor directory(openRetrying(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return;
    // fdopendir takes the descriptor over; a duplicate keeps ours for unlinkat.
    int listFd = ::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return;
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return;
    }
    while (struct dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + kRandomLength || name.substr(0, prefix.size()) != prefix)
            continue;
        // Without AT_REMOVEDIR a directory of that name stays; a symlink goes, its target stays.
        ::unlinkat(directory.get(), entry->d_name, 0);
    }
    ::closedir(listing);
}

bool LinuxFiles::isReadableFile(const std::string& path)
{
    struct stat status;
    return static_cast<bool>(openRegularForReading(hostPath(path), status));
}

bool LinuxFiles::exists(const std::string& path)
{
    struct stat status;
    return ::lstat(hostPath(path).c_str(), &status) == 0 || errno != ENOENT;
}

bool LinuxFiles::renameWithoutReplacing(const std::string& from, const std::string& to)
{
    return ::renameat2(AT_FDCWD, hostPath(from).c_str(), AT_FDCWD, hostPath(to).c_str(), RENAME_NOREPLACE) == 0;
}

std::vector<std::string> LinuxFiles::pathsStartingWith(const std::string& prefix)
{
    std::vector<std::string> paths;
    const std::string directoryPath = directoryOf(prefix);
    const std::string namePrefix = nameOf(prefix);
    FileDescriptor directory(openRetrying(hostPath(directoryPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory)
        return paths;
    DIR* listing = ::fdopendir(directory.get());
    if (!listing)
        return paths;
    directory.release(); // the listing closes it
    while (struct dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.substr(0, namePrefix.size()) == namePrefix)
            paths.push_back((directoryPath == "/" ? "" : directoryPath) + "/" + std::string(name));
    }
    ::closedir(listing);
    return paths;
}

bool LinuxFiles::removeFile(const std::string& path)
{
    return ::unlink(hostPath(path).c_str()) == 0;
}

} // namespace tw
