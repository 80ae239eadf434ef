// Prints the daemon's inventory of a status file as "identifier<TAB>version" lines, reading and
// parsing it exactly as a check does. Used by compare_inventory.sh against other readers.
//   inventory_tool STATUS_FILE
#include "shared/package_database.h"

#include <cstdio>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads one file of the host the way the device's files are read: no symlink followed, no
// blocking open, regular files only, size capped.
class HostFileReader final : public tw::Files {
public:
    explicit HostFileReader(const char* path)
        : m_path(path)
    {
    }

    std::optional<std::string> readRegular(const std::string&, std::size_t maxBytes) override
    {
        // The path argument is ignored and every call opens m_path. O_NOFOLLOW makes the open fail
        // on a symlink, and O_NONBLOCK keeps it from waiting on a FIFO. readAll then refuses
        // anything that is not a regular file.
        const int fd = open(m_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        std::optional<std::string> content = readAll(fd, maxBytes);
        close(fd);
        return content;
    }
    // The type and size checks happen once, at open; after that, Reading enforces maxBytes across
    // all its reads.
    std::unique_ptr<tw::FileReading> openRegular(const std::string&, std::size_t maxBytes) override
    {
        const int fd = open(m_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat status;
        // The checks run only when the open succeeded, and that descriptor is closed on rejection.
        if (fd >= 0 && (fstat(fd, &status) || !S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > maxBytes)) {
            close(fd);
            return nullptr;
        }
        // status is read only when fd is valid, and by then fstat has filled it.
        return fd < 0 ? nullptr : std::make_unique<Reading>(fd, maxBytes, static_cast<std::size_t>(status.st_size));
    }
    // Every member from here on reports failure or nothing, so this reader never writes, locks,
    // lists or removes anything on the host.
    bool writeAtomic(const std::string&, std::string_view) override { return false; }
    std::unique_ptr<tw::FileLock> lockExclusive(const std::string&, double) override { return nullptr; }
    void removeTemporaries(const std::string&) override { }
    bool isReadableFile(const std::string&) override { return false; }
    bool exists(const std::string&) override { return false; }
    bool renameWithoutReplacing(const std::string&, const std::string&) override { return false; }
    std::vector<std::string> pathsStartingWith(const std::string&) override { return {}; }
    bool removeFile(const std::string&) override { return false; }

private:
    class Reading final : public tw::FileReading {
    public:
        Reading(int fd, std::size_t maxBytes, std::size_t size) : m_fd(fd), m_left(maxBytes), m_size(size) { }
        ~Reading() override { close(m_fd); }
        // maxBytes is a budget for all reads together. With maxBytes 100, a read of 60 leaves 40,
        // so a later read of 50 fails. A return of zero means end of file.
        std::optional<std::size_t> read(char* into, std::size_t capacity) override
        {
            const ssize_t got = ::read(m_fd, into, capacity);
            if (got < 0 || static_cast<std::size_t>(got) > m_left)
                return std::nullopt;
            m_left -= static_cast<std::size_t>(got);
            return static_cast<std::size_t>(got);
        }
        std::size_t sizeWhenOpened() const override { return m_size; }

    private:
        int m_fd;
        std::size_t m_left;
        std::size_t m_size;
    };

    // The buffer is sized from fstat and filled in place. If the file shrinks meanwhile, the
    // string is cut to what arrived; if it grows, the probe below catches the extra.
    static std::optional<std::string> readAll(int fd, std::size_t maxBytes)
    {
        struct stat status;
        if (fstat(fd, &status) || !S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > maxBytes)
            return std::nullopt;
        std::string content(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t filled = 0;
        for (;;) {
            if (filled == content.size()) {
                // The file may have grown since fstat: probe for more without doubling the buffer.
                char probe[4096];
                const ssize_t got = read(fd, probe, sizeof probe);
                if (got < 0)
                    return std::nullopt;
                if (got == 0)
                    return content;
                // The cap applies to the total. With maxBytes 10000 and 9000 bytes held, a probe
                // of 2000 fails the whole read.
                if (content.size() + static_cast<std::size_t>(got) > maxBytes)
                    return std::nullopt;
                content.append(probe, static_cast<std::size_t>(got));
                filled = content.size();
                continue;
            }
            const ssize_t got = read(fd, content.data() + filled, content.size() - filled);
            if (got < 0)
                return std::nullopt;
            if (got == 0) {
                content.resize(filled);
                return content;
            }
            filled += static_cast<std::size_t>(got);
        }
    }

    // This points into the caller's string without copying it, so that string must outlive the
    // reader; main passes argv.
    const char* m_path;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s STATUS_FILE\n", argv[0]);
        return 2;
    }
    HostFileReader files(argv[1]);
    // nullptr is passed where a settings dictionary would go.
    const auto inventory = tw::readInstalledPackageInventory(files, nullptr);
    // Lines go out in large writes: the tool should cost what the inventory costs.
    std::string out;
    out.reserve(1 << 16);
    for (const auto& package : inventory) {
        out.append(package.identifier).append(1, '\t').append(package.version).append(1, '\n');
        // The buffer is flushed once it is within 512 bytes of 64 KiB. One line longer than that
        // margin still fits, because the string grows. The last write after the loop sends the
        // rest, which may be empty.
        if (out.size() >= (1 << 16) - 512) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
