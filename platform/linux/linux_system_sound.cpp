#include "platform/linux/linux_system_sound.h"

#include "platform/linux/device_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tw {

namespace {

// Opening never blocks (a FIFO), and only a regular file counts.
bool isReadableRegularFile(const std::string& hostPath)
{
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status { };
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    return regular;
}

} // namespace

SystemSoundID LinuxSystemSound::createSystemSound(const std::string& path)
{
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos || !isReadableRegularFile(hostPath(path)))
        return 0;
    if (auto it = m_ids.find(path); it != m_ids.end())
        return it->second;
    // The vibration's identifier is never handed out for a file.
    if (m_paths.size() + 1 == kSystemSoundVibrate)
        m_paths.emplace_back();
    m_paths.push_back(path);
    auto id = static_cast<SystemSoundID>(m_paths.size());
    m_ids.emplace(path, id);
    return id;
}

void LinuxSystemSound::playSystemSound(SystemSoundID sound)
{
    const char* path = nullptr;
    if (sound == kSystemSoundVibrate)
        path = dbus::kVibratePath;
    else if (sound >= 1 && sound <= m_paths.size())
        path = m_paths[sound - 1].c_str();
    if (!path || !*path || !m_bus)
        return;
    // A path that is not UTF-8 cannot travel and is not announced.
    sd_bus_emit_signal(m_bus, dbus::kSystemSoundPath, dbus::kSystemSoundInterface, dbus::kPlayedMember, "s", path);
}

} // namespace tw
