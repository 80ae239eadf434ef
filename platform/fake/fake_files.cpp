/*
 * Keeps files in memory as a map from path to entry (content, kind, mode) and answers the file
 * operations from it. Switches make writes or renames fail, and lock paths can be marked as held
 * elsewhere. writeAtomic counts successful writes per path, and lockExclusive records the longest
 * wait asked for and the locks granted. put seeds entries directly without counting a write.
 */
#include "platform/fake/fake_files.h"

#include <algorithm>
#include <cmath>

namespace tw {

// A missing path, a non-regular entry or content over maxBytes gives nullopt; content of exactly
// maxBytes is returned.
std::optional<std::string> FakeFiles::readRegular(const std::string& path, std::size_t maxBytes)
{
    auto it = m_entries.find(path);
    if (it == m_entries.end() || it->second.kind != Kind::Regular || it->second.content.size() > maxBytes)
        return std::nullopt;
    return it->second.content;
}

bool FakeFiles::writeAtomic(const std::string& path, std::string_view bytes)
{
    // Failing writes leave the entry and its write count untouched.
    if (m_failWrites)
        return false;
    auto it = m_entries.find(path);
    if (it != m_entries.end() && it->second.kind == Kind::Directory)
        return false; // rename cannot replace a directory
    // As the host's: the old permissions less write access for group and others.
    const int mode = it != m_entries.end() && it->second.kind == Kind::Regular ? it->second.mode & ~022 : 0644;
    // The whole entry is replaced, with the mode just derived: 0666 becomes 0644, and 0600 stays
    // 0600.
    m_entries[path] = Entry { std::string(bytes), Kind::Regular, mode };
    ++m_writeCounts[path];
    return true;
}

namespace {
// Holds nothing, so dropping it releases nothing.
class FakeLock final : public FileLock { };
}

std::unique_ptr<FileLock> FakeFiles::lockExclusive(const std::string& lockPath, double maxWaitSeconds)
{
    // The longest wait is recorded even when the lock is granted.
    m_longestLockWait = std::max(m_longestLockWait, maxWaitSeconds);
    // A lock held elsewhere always yields null. With a clock, an infinite wait only sets a flag
    // instead of sleeping forever, and a positive finite wait advances the clock by the whole
    // wait.
    if (m_heldElsewhere.count(lockPath)) {
        if (m_clock && std::isinf(maxWaitSeconds))
            m_waitedEndlessly = true;
        else if (m_clock && maxWaitSeconds > 0)
            m_clock->sleepFor(maxWaitSeconds);
        return nullptr;
    }
    ++m_locksTaken;
    return std::make_unique<FakeLock>();
}

void FakeFiles::setLockHeldElsewhere(const std::string& lockPath, bool held)
{
    if (held)
        m_heldElsewhere.insert(lockPath);
    else
        m_heldElsewhere.erase(lockPath);
}

void FakeFiles::removeTemporaries(const std::string&) { }

bool FakeFiles::isReadableFile(const std::string& path)
{
    auto it = m_entries.find(path);
    return it != m_entries.end() && it->second.kind == Kind::Regular;
}

void FakeFiles::put(const std::string& path, std::string content, Kind kind, int mode)
{
    // Sets kind and mode as given, ignores the write switch and counts no write.
    m_entries[path] = Entry { std::move(content), kind, mode };
}

int FakeFiles::mode(const std::string& path) const
{
    auto it = m_entries.find(path);
    return it == m_entries.end() ? -1 : it->second.mode;
}

bool FakeFiles::renameWithoutReplacing(const std::string& from, const std::string& to)
{
    auto it = m_entries.find(from);
    // Fails when the source is missing, when the destination exists in any kind, or when renames
    // are switched to fail.
    if (m_failRenames || it == m_entries.end() || m_entries.count(to))
        return false;
    // The entry is moved out before erase, because erase invalidates the iterator.
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    m_entries.emplace(to, std::move(entry));
    return true;
}

std::vector<std::string> FakeFiles::pathsStartingWith(const std::string& prefix)
{
    // For "/var/tmp/x." the directory is "/var/tmp/". Without a slash, rfind's npos plus one wraps
    // to 0 and the directory is empty.
    const std::string directory = prefix.substr(0, prefix.rfind('/') + 1);
    std::vector<std::string> paths;
    // Map order keeps every key with the prefix together from lower_bound, so the loop stops at
    // the first key without it.
    for (auto it = m_entries.lower_bound(prefix); it != m_entries.end() && it->first.starts_with(prefix); ++it) {
        // Skips entries inside deeper directories, such as "/var/tmp/x.a/b". Directory entries are
        // not skipped.
        if (it->first.find('/', directory.size()) == std::string::npos)
            paths.push_back(it->first);
    }
    return paths;
}

bool FakeFiles::removeFile(const std::string& path)
{
    auto it = m_entries.find(path);
    // Directories are never removed.
    if (it == m_entries.end() || it->second.kind == Kind::Directory)
        return false;
    m_entries.erase(it);
    return true;
}

std::string FakeFiles::content(const std::string& path) const
{
    auto it = m_entries.find(path);
    // A missing or non-regular path reads as an empty string, the same as an empty file.
    return it == m_entries.end() || it->second.kind != Kind::Regular ? std::string() : it->second.content;
}

int FakeFiles::writeCount(const std::string& path) const
{
    auto it = m_writeCounts.find(path);
    return it == m_writeCounts.end() ? 0 : it->second;
}

} // namespace tw
