// The two process-wide values that the pane's screens share for their layout: the device's model
// and how it is held. They live as long as the process and are exported under these names.
#pragma once

#include "platform/ui_views.h"

#include <optional>
#include <string>

#define TW_BUNDLE_EXPORT __attribute__((visibility("default")))

namespace tw {

extern "C" {
// The hardware model identifier; nullopt until the first root controller is made, empty when the
// model cannot be read.
extern TW_BUNDLE_EXPORT std::optional<std::string> deviceString;
// A device-orientation value; 0 until the first root controller is made.
extern TW_BUNDLE_EXPORT NSInteger orientation;
}

// The device counts as an iPad when its model identifier says so.
bool deviceIsIPad();
// Portrait and portrait upside down; every other value (flat, unknown) counts as landscape.
bool orientationIsPortrait(NSInteger value);

} // namespace tw
