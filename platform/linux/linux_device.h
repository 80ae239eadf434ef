// Facts about the host standing in for the device, and the SpringBoard stand-in.
#pragma once

#include "platform/device.h"
#include "platform/linux/linux_files.h"

namespace tw {

class LinuxBus;

inline constexpr const char* kSystemVersionPlistPath = "/System/Library/CoreServices/SystemVersion.plist";
inline constexpr const char* kProductVersionKey = "ProductVersion";
// What a host without a system version file reports: a current system generation.
inline constexpr const char* kDefaultSystemVersion = "16.0";

class LinuxDevice final : public Device {
public:
    // ProductVersion of SystemVersion.plist under the device root; the default when the file is
    // missing, unreadable, or has no text there. Read at every call.
    std::string systemVersion() override;
    // uname's machine ("x86_64"); empty when uname fails.
    std::string model() override;

private:
    LinuxFiles m_files;
};

// SpringBoard is "up" once this process's session bus connection is.
class LinuxSpringBoard final : public SpringBoard {
public:
    explicit LinuxSpringBoard(const LinuxBus& bus) : m_bus(bus) { }
    bool serverPortUp() override;

private:
    const LinuxBus& m_bus;
};

} // namespace tw
