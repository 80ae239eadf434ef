// What the pane asks of the device it runs on: the model, the system version, how it is held and
// how large its screen is.
#pragma once

#include "platform/ui_views.h"

#include <optional>
#include <string>

namespace tw {

// UIKit's device-orientation values.
inline constexpr NSInteger UIDeviceOrientationUnknown = 0;
inline constexpr NSInteger UIDeviceOrientationPortrait = 1;
inline constexpr NSInteger UIDeviceOrientationPortraitUpsideDown = 2;
inline constexpr NSInteger UIDeviceOrientationLandscapeLeft = 3;
inline constexpr NSInteger UIDeviceOrientationLandscapeRight = 4;
inline constexpr NSInteger UIDeviceOrientationFaceUp = 5;
inline constexpr NSInteger UIDeviceOrientationFaceDown = 6;

class UIDevice {
public:
    virtual ~UIDevice() = default;
    // The hardware model identifier (the system control "hw.machine"), such as "iPad4,1"; nullopt
    // when it cannot be read.
    virtual std::optional<std::string> machine() = 0;
    // Dotted system version text, such as "9.3.5".
    virtual std::string systemVersion() = 0;
    // The device's current orientation, one of the values above.
    virtual NSInteger orientation() = 0;
    // UIScreen mainScreen bounds, in points.
    virtual CGRect mainScreenBounds() = 0;
};

} // namespace tw
