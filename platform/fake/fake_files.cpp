#include "platform/fake/fake_files.h"

#include <algorithm>

namespace tw {

std::optional<std::string> FakeFiles::readRegular(const std::string& path, std::size_t maxBytes)
{
    auto it = m_entries.find(path);
    if (it == m_entries.end() || it->second.kind != Kind::Regular || it->second.content.size() > maxBytes)
        return std::nullopt;
    return it->second.content;
}

bool FakeFiles::writeAtomic(const std::string& path, std::string_view bytes)
{
    if (m_failWrites)
        return false;
    auto it = m_entries.find(path);
    if (it != m_entries.end() && it->second.kind == Kind::Directory)
        return false; // rename cannot replace a directory
    m_entries[path] = Entry { std::string(bytes), Kind::Regular };
    ++m_writeCounts[path];
    return true;
}

namespace {
class FakeLock final : public FileLock { };
}

std::unique_ptr<FileLock> FakeFiles::lockExclusive(const std::string& lockPath, double maxWaitSeconds)
{
    m_longestLockWait = std::max(m_longestLockWait, maxWaitSeconds);
    if (m_heldElsewhere.count(lockPath))
        return nullptr;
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

void FakeFiles::put(const std::string& path, std::string content, Kind kind)
{
    m_entries[path] = Entry { std::move(content), kind };
}

std::string FakeFiles::content(const std::string& path) const
{
    auto it = m_entries.find(path);
    return it == m_entries.end() || it->second.kind != Kind::Regular ? std::string() : it->second.content;
}

int FakeFiles::writeCount(const std::string& path) const
{
    auto it = m_writeCounts.find(path);
    return it == m_writeCounts.end() ? 0 : it->second;
}

} // namespace tw
