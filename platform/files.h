// Files of the device. Paths are the device's absolute paths; where they really live is the
// implementation's business.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

class FileLock {
public:
    virtual ~FileLock() = default; // unlocks
};

// A regular file being read from start to end in pieces.
class FileReading {
public:
    virtual ~FileReading() = default;
    // Fills at most capacity bytes: how many were read, 0 at the end of the file; nullopt on a
    // read error or once the file has grown past the cap it was opened with.
    virtual std::optional<std::size_t> read(char* into, std::size_t capacity) = 0;
    // The file's size when it was opened, for sizing what is built from it (0: not known). The
    // file may since have changed: read() alone tells where it ends.
    virtual std::size_t sizeWhenOpened() const { return 0; }
};

class Files {
public:
    virtual ~Files() = default;
    // The whole content of a regular file. The final component is not followed when it is a
    // symlink and opening never blocks (FIFOs, devices); a missing file, anything that is not a
    // regular file, a file larger than maxBytes, or a read error gives nullopt.
    virtual std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) = 0;
    // The same file under the same rules, read through the caller's buffer so that no copy of the
    // whole file need be held. Null where readRegular gives nullopt before reading. The default
    // reads the file whole with readRegular and hands it out in pieces.
    virtual std::unique_ptr<FileReading> openRegular(const std::string& path, std::size_t maxBytes);
    // Replaces the file atomically: a unique temporary file in the same directory, flushed to disk,
    // renamed over the target, then the directory flushed. A symlink at the path is replaced, never
    // written through. The new file gets the permissions of the regular file it replaces less
    // write access for group and others (0644 when there was none). False when any step fails;
    // the target is then unchanged.
    virtual bool writeAtomic(const std::string& path, std::string_view bytes) = 0;
    // Takes the exclusive lock on lockPath, waiting at most maxWaitSeconds (0: one try; infinity: as
    // long as it takes) for another holder to let go, so that no holder can stall the caller for
    // longer. Waiters are served in turn. The lock file is created
    // private to its owner when missing, and never renamed or removed. Null when the lock file cannot
    // be opened or the lock was not had in time.
    virtual std::unique_ptr<FileLock> lockExclusive(const std::string& lockPath, double maxWaitSeconds) = 0;
    // Removes temporaries that writeAtomic left for this target after a crash.
    virtual void removeTemporaries(const std::string& path) = 0;
    // True when a regular file exists at the path and can be read.
    virtual bool isReadableFile(const std::string& path) = 0;
    // True when anything is at the path (a file of any kind, a symlink, a directory), or when that
    // cannot be told (a directory on the way that cannot be searched). False only when nothing is.
    virtual bool exists(const std::string& path) = 0;
    // Renames what is at `from` (a symlink itself, not its target) to `to`, never replacing
    // anything already at `to`. False when nothing was renamed.
    virtual bool renameWithoutReplacing(const std::string& from, const std::string& to) = 0;
    // The paths in the directory of `prefix` whose names start with the final component of
    // `prefix`, in no particular order.
    virtual std::vector<std::string> pathsStartingWith(const std::string& prefix) = 0;
    // Removes the entry at the path (a symlink itself), unless it is a directory. False when
    // nothing was removed.
    virtual bool removeFile(const std::string& path) = 0;
};

inline std::unique_ptr<FileReading> Files::openRegular(const std::string& path, std::size_t maxBytes)
{
    class WholeFileReading final : public FileReading {
    public:
        explicit WholeFileReading(std::string content)
            : m_content(std::move(content))
        {
        }
        std::optional<std::size_t> read(char* into, std::size_t capacity) override
        {
            const std::size_t count = m_content.copy(into, capacity, m_next);
            m_next += count;
            return count;
        }
        std::size_t sizeWhenOpened() const override { return m_content.size(); }

    private:
        std::string m_content;
        std::size_t m_next = 0;
    };
    auto content = readRegular(path, maxBytes);
    return content ? std::make_unique<WholeFileReading>(std::move(*content)) : nullptr;
}

} // namespace tw
