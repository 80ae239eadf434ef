/*
 * Defines the two exported layout values declared in the header and the tests that read them.
 */
#include "bundle/bundle_globals.h"

#include "bundle/bundle_names.h"
#include "platform/ui_device.h"

namespace tw {

extern "C" {
std::optional<std::string> deviceString;
NSInteger orientation = 0;
}

bool deviceIsIPad()
{
    // False while the model is unset (nullopt) or unreadable (empty).
    return deviceString && deviceString->find(bundle_names::kIPadMarker) != std::string::npos;
}

bool orientationIsPortrait(NSInteger value)
{
    return value == UIDeviceOrientationPortrait || value == UIDeviceOrientationPortraitUpsideDown;
}

} // namespace tw
