// An in-memory device file system. Entries can be made hostile (not a regular file) and writes
// can be made to fail.
#pragma once

#include "platform/files.h"

#include <map>
#include <set>
#include <string>

namespace tw {

class FakeFiles final : public Files {
public:
    enum class Kind { Regular, Directory, Fifo, Symlink, Unreadable };

    std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) override;
    bool writeAtomic(const std::string& path, std::string_view bytes) override;
    std::unique_ptr<FileLock> lockExclusive(const std::string& lockPath, double maxWaitSeconds) override;
    void removeTemporaries(const std::string& path) override;
    bool isReadableFile(const std::string& path) override;

    void put(const std::string& path, std::string content, Kind kind = Kind::Regular);
    void remove(const std::string& path) { m_entries.erase(path); }
    bool exists(const std::string& path) const { return m_entries.count(path) != 0; }
    // Content of a regular file, empty when there is none.
    std::string content(const std::string& path) const;
    int writeCount(const std::string& path) const;
    void setFailWrites(bool fail) { m_failWrites = fail; }
    int locksTaken() const { return m_locksTaken; }
    // While held by "another process", every try for that lock fails at once (no time passes).
    void setLockHeldElsewhere(const std::string& lockPath, bool held);
    // The longest wait any caller was ready to make for a lock.
    double longestLockWait() const { return m_longestLockWait; }

private:
    struct Entry {
        std::string content;
        Kind kind = Kind::Regular;
    };
    std::map<std::string, Entry> m_entries;
    std::map<std::string, int> m_writeCounts;
    bool m_failWrites = false;
    int m_locksTaken = 0;
    std::set<std::string> m_heldElsewhere;
    double m_longestLockWait = 0;
};

} // namespace tw
