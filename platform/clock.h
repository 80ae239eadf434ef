// Wall-clock time on the reference-date scale the whole system uses, and the device's local time.
#pragma once

#include <functional>

namespace tw {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1 January 2001 00:00:00 UTC (Unix time minus 978307200).
    virtual double now() const = 0;
    // Blocks the calling thread. Only the start-up wait for SpringBoard sleeps.
    virtual void sleepFor(double seconds) = 0;
    // Seconds east of UTC of the device's local time at that instant, daylight saving included, by
    // the time zone the device has now.
    virtual double utcOffsetAt(double at) const = 0;
    // Called on the run loop's thread after the device's time zone has changed (the user picked
    // another, or travelled). A new observer replaces the old; an empty one removes it.
    virtual void setTimeZoneObserver(std::function<void()> observer) = 0;
};

} // namespace tw
