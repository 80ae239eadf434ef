// System sounds on the host: a sound exists when its file under the device root can be read, and
// playing one announces it on the session bus, where tests and the demo can hear it.
#pragma once

#include "platform/system_sound.h"

#include <map>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;

namespace tw {

namespace dbus {
inline constexpr const char* kSystemSoundPath = "/org/tidewatch/SystemSound";
inline constexpr const char* kSystemSoundInterface = "org.tidewatch.SystemSound";
// Played(s path): the device path of the sound file, or "vibrate".
inline constexpr const char* kPlayedMember = "Played";
inline constexpr const char* kVibratePath = "vibrate";
} // namespace dbus

// Loop thread only.
class LinuxSystemSound final : public SystemSound {
public:
    explicit LinuxSystemSound(sd_bus* bus) : m_bus(bus) { }

    // Non-zero for a regular file that this process can open for reading. One identifier per
    // path, so repeated plays of the same row do not pile up.
    SystemSoundID createSystemSound(const std::string& path) override;
    void playSystemSound(SystemSoundID sound) override;

private:
    sd_bus* m_bus;
    std::map<std::string, SystemSoundID> m_ids;
    std::vector<std::string> m_paths; // by identifier - 1
};

class LinuxAudioFramework final : public AudioFramework {
public:
    explicit LinuxAudioFramework(sd_bus* bus) : m_bus(bus), m_sound(bus) { }
    // Null without a session bus: nothing could be heard.
    SystemSound* open() override { return m_bus ? &m_sound : nullptr; }

private:
    sd_bus* m_bus;
    LinuxSystemSound m_sound;
};

} // namespace tw
