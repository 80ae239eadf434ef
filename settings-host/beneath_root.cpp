/*
 * Opens a device file read-only beneath a root directory so that no link under the root can
 * redirect it. openBeneath opens the root, strips the device path's leading slashes and tries
 * openat2 with beneath and no-symlink resolution. Only when the kernel lacks that call does it
 * fall back to openBeneathByWalk. The walk goes one component at a time: each directory is opened
 * with O_PATH and O_NOFOLLOW, and the last component is opened with the file flags. Descriptor
 * owns one fd and closes it when it goes out of scope.
 */
#include "settings-host/beneath_root.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tw::host {

namespace {

// O_NOFOLLOW makes the final open fail on a symbolic link, and O_NONBLOCK keeps a FIFO or device
// node from stalling the open.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;

struct Descriptor {
    int fd = -1;
    explicit Descriptor(int fd) : fd(fd) { }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

} // namespace

int openBeneathByWalk(int rootDirectory, const std::string& relativePath)
{
    // The walk closes directories as it goes, so it works on a duplicate and the caller's root
    // stays open; if the duplicate fails, the loop never runs and the result is -1.
    Descriptor directory(fcntl(rootDirectory, F_DUPFD_CLOEXEC, 0));
    std::size_t start = 0;
    while (directory.fd >= 0) {
        const std::size_t slash = relativePath.find('/', start);
        const std::string part = relativePath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..")
            return -1;
        if (slash == std::string::npos)
            return part.empty() || part == "." ? -1 : openat(directory.fd, part.c_str(), kFileFlags);
        start = slash + 1;
        // Doubled slashes and "." components are skipped between directories.
        if (part.empty() || part == ".")
            continue;
        Descriptor next(openat(directory.fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // After the swap, `next` holds the previous directory and closes it; a failed openat
        // leaves -1, which ends the loop with -1.
        std::swap(directory.fd, next.fd);
    }
    return -1;
}

int openBeneath(const std::string& root, const std::string& devicePath)
{
    if (devicePath.empty() || devicePath.front() != '/')
        return -1;
    // The root itself is the owner's choice and may be a link; only what is beneath it may not.
    Descriptor rootDirectory(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (rootDirectory.fd < 0)
        return -1;
    // Every leading slash is dropped, so "//Library/x" becomes "Library/x", and a path of slashes
    // alone becomes empty.
    const std::string relative = devicePath.substr(devicePath.find_first_not_of('/') == std::string::npos ? devicePath.size() : devicePath.find_first_not_of('/'));
    open_how how {};
    how.flags = kFileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootDirectory.fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
        return static_cast<int>(fd);
    // Any other failure, such as meeting a link or leaving the root, is final; only a kernel
    // without openat2 takes the walk.
    if (errno != ENOSYS)
        return -1;
    return openBeneathByWalk(rootDirectory.fd, relative);
}

} // namespace tw::host
