// The device's files on the host file system, every device path under the device root.
#pragma once

#include "platform/files.h"

namespace tw {

class LinuxFiles final : public Files {
public:
    std::optional<std::string> readRegular(const std::string& path, std::size_t maxBytes) override;
    std::unique_ptr<FileReading> openRegular(const std::string& path, std::size_t maxBytes) override;
    bool writeAtomic(const std::string& path, std::string_view bytes) override;
    std::unique_ptr<FileLock> lockExclusive(const std::string& lockPath, double maxWaitSeconds) override;
    void removeTemporaries(const std::string& path) override;
    bool isReadableFile(const std::string& path) override;
    bool exists(const std::string& path) override;
    bool renameWithoutReplacing(const std::string& from, const std::string& to) override;
    std::vector<std::string> pathsStartingWith(const std::string& prefix) override;
    bool removeFile(const std::string& path) override;

    // The suffix of writeAtomic's temporaries before the random part: "<target>.tmp.XXXXXX".
    static constexpr const char* kTemporaryInfix = ".tmp.";
};

} // namespace tw
