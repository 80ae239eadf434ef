// Wall-clock time from CLOCK_REALTIME on the reference-date scale.
#pragma once

#include "platform/clock.h"

#include <cstdint>
#include <functional>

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
    // Told by the platform's time zone watch (time_zone_watch.h) where the host has one.
    void setTimeZoneObserver(std::function<void()> observer) override { m_timeZoneObserver = std::move(observer); }
    // The host's time zone has changed: the C library reads it again and the observer is told.
    void timeZoneChanged();

private:
    std::function<void()> m_timeZoneObserver;
};

// CLOCK_REALTIME in microseconds since the Unix epoch.
std::uint64_t realtimeMicroseconds();

} // namespace tw
