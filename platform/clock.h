// Wall-clock time on the reference-date scale the whole system uses.
#pragma once

namespace tw {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since 1 January 2001 00:00:00 UTC (Unix time minus 978307200).
    virtual double now() const = 0;
    // Blocks the calling thread. Only the start-up wait for SpringBoard sleeps.
    virtual void sleepFor(double seconds) = 0;
};

} // namespace tw
