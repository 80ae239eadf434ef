// A Files that hands every call to another one: a test derives from it and overrides only the
// calls it watches or changes.
#pragma once

#include "platform/files.h"

namespace tw {

// Each override passes its arguments unchanged to the wrapped Files and returns its result. A
// derived test class that overrides one call still reaches the inner Files for all the others.
// openRegular is forwarded as well, so the inner object's own reading is used rather than the base
// default that reads the whole file.
class ForwardingFiles : public Files {
public:
    // Held by reference, not owned: the inner Files must outlive this object.
    explicit ForwardingFiles(Files& inner) : m_inner(inner) { }

    std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) override
    {
        return m_inner.readRegular(path, maxBytes);
    }
    std::unique_ptr<FileReading> openRegular(const std::string& path, std::size_t maxBytes) override
    {
        return m_inner.openRegular(path, maxBytes);
    }
    bool writeAtomic(const std::string& path, std::string_view bytes) override { return m_inner.writeAtomic(path, bytes); }
    std::unique_ptr<FileLock> lockExclusive(const std::string& lockPath, double maxWaitSeconds) override
    {
        return m_inner.lockExclusive(lockPath, maxWaitSeconds);
    }
    void removeTemporaries(const std::string& path) override { m_inner.removeTemporaries(path); }
    bool isReadableFile(const std::string& path) override { return m_inner.isReadableFile(path); }
    bool exists(const std::string& path) override { return m_inner.exists(path); }
    bool renameWithoutReplacing(const std::string& from, const std::string& to) override
    {
        return m_inner.renameWithoutReplacing(from, to);
    }
    std::vector<std::string> pathsStartingWith(const std::string& prefix) override { return m_inner.pathsStartingWith(prefix); }
    bool removeFile(const std::string& path) override { return m_inner.removeFile(path); }

protected:
    // Protected, so a derived override can call through to the inner Files after watching or
    // changing the call.
    Files& m_inner;
};

} // namespace tw
