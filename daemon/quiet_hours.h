// Quiet hours: a span of the device's local day in which periodic notices wait and nothing sounds.
// Plain arithmetic on a clock, so it runs the same on the fake and on a device.
#pragma once

#include "platform/clock.h"
#include "platform/plist_value.h"

#include <optional>

namespace tw {

struct QuietHours {
    int startMinute = 0; // minutes after local midnight, 0 to 1439
    int endMinute = 0;   // likewise; below the start, the span crosses midnight
};

// From the settings: nullopt when they are off, also when a time is out of range, not a whole
// minute or not a number, and when the start equals the end (an empty span rather than a day
// without notices: a misset picker must not hold notices for ever).
std::optional<QuietHours> quietHoursOf(const PlistValue::Dict& settings);

// Whether the instant falls inside them, by the clock's local time.
bool isQuietAt(const QuietHours& quiet, const Clock& clock, double at);
// The first instant after `at` at which the local clock reads the end time.
double quietEndAfter(const QuietHours& quiet, const Clock& clock, double at);

// What becomes of a notice when it is due.
enum class NoticeTiming {
    Shown,           // shown now, with its sound
    ShownSilently,   // shown now without a sound: a manual check answered inside quiet hours
    HeldQuietHours,  // a periodic notice held until quiet hours end
};

} // namespace tw
