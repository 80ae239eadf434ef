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
};

// CLOCK_REALTIME in microseconds since the Unix epoch.
std::uint64_t realtimeMicroseconds();

} // namespace tw
