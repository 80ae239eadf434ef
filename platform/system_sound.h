// The system's sound service: short alert sounds and vibration.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

using SystemSoundID = std::uint32_t;
inline constexpr SystemSoundID kSystemSoundVibrate = 4095;

class SystemSound {
public:
    virtual ~SystemSound() = default;
    // A non-zero identifier for a readable sound file, 0 otherwise.
    virtual SystemSoundID createSystemSound(const std::string& path) = 0;
    // Starts playing and returns at once.
    virtual void playSystemSound(SystemSoundID sound) = 0;
};

// Opens the audio framework; null when it is not available.
class AudioFramework {
public:
    virtual ~AudioFramework() = default;
    virtual SystemSound* open() = 0;
};

} // namespace tw
