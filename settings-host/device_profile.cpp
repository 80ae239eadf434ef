/*
 * Maps the two known profile names to fixed profiles, both starting in portrait; any other name
 * gives nullopt.
 */
#include "settings-host/device_profile.h"

namespace tw::host {

std::optional<DeviceProfile> deviceProfileNamed(const std::string& name)
{
    if (name == "iphone")
        return DeviceProfile { "iphone", "iPhone8,1", 375, 667, DeviceOrientation::portrait };
    if (name == "ipad")
        return DeviceProfile { "ipad", "iPad6,11", 768, 1024, DeviceOrientation::portrait };
    return std::nullopt;
}

} // namespace tw::host
