// An in-memory device file system. Entries can be made hostile (not a regular file), writes and
// renames can be made to fail, and a lock can be held by "another process".
#pragma once

#include "platform/fake/fake_run_loop.h"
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
    bool exists(const std::string& path) override { return m_entries.count(path) != 0; }
    bool renameWithoutReplacing(const std::string& from, const std::string& to) override;
    std::vector<std::string> pathsStartingWith(const std::string& prefix) override;
    bool removeFile(const std::string& path) override;

    // Permissions are kept for what a test reads back; the fake enforces none of them.
    void put(const std::string& path, std::string content, Kind kind = Kind::Regular, int mode = 0644);
    int mode(const std::string& path) const;
    void remove(const std::string& path) { m_entries.erase(path); }
    bool exists(const std::string& path) const { return m_entries.count(path) != 0; }
    // Content of a regular file, empty when there is none.
    std::string content(const std::string& path) const;
    int writeCount(const std::string& path) const;
    void setFailWrites(bool fail) { m_failWrites = fail; }
    void setFailRenames(bool fail) { m_failRenames = fail; }
    int locksTaken() const { return m_locksTaken; }
    // While held by "another process", every try for that lock fails at once (no time passes).
    void setLockHeldElsewhere(const std::string& lockPath, bool held);
    // The longest wait any caller was ready to make for a lock.
    double longestLockWait() const { return m_longestLockWait; }
    // With a clock, a try for a lock held elsewhere takes the wait the caller was ready to make in
    // virtual time (infinity: the wait is recorded as endless and the try fails at once).
    void setClock(FakeClock* clock) { m_clock = clock; }
    bool waitedEndlessly() const { return m_waitedEndlessly; }

private:
    struct Entry {
        std::string content;
        Kind kind = Kind::Regular;
        int mode = 0644;
    };
    std::map<std::string, Entry> m_entries;
    std::map<std::string, int> m_writeCounts;
    bool m_failWrites = false;
    bool m_failRenames = false;
    FakeClock* m_clock = nullptr;
    bool m_waitedEndlessly = false;
    int m_locksTaken = 0;
    std::set<std::string> m_heldElsewhere;
    double m_longestLockWait = 0;
};

} // namespace tw
