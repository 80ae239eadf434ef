// Wall-clock time from CLOCK_REALTIME on the reference-date scale.
#pragma once

#include "platform/clock.h"

#include <cstdint>

namespace tw {

// Seconds between the Unix epoch and 1 January 2001 00:00:00 UTC.
inline constexpr double kReferenceDateUnixSeconds = 978307200.0;

class LinuxClock final : public Clock {
public:
    double now() const override;
    // Really sleeps, resuming after signal interruptions; zero, negative or NaN returns at once.
    void sleepFor(double seconds) override;
    // From the C library's time zone (TZ, else /etc/localtime), read again on every call.
    double utcOffsetAt(double at) const override;
    // The host tells of no time zone change: local times are read afresh whenever a timer fires.
    void setTimeZoneObserver(std::function<void()> observer) override { (void)observer; }
};

// CLOCK_REALTIME in microseconds since the Unix epoch.
std::uint64_t realtimeMicroseconds();

} // namespace tw
