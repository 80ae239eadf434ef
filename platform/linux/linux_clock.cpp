#include "platform/linux/linux_clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace tw {

double LinuxClock::now() const
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) - kReferenceDateUnixSeconds + static_cast<double>(ts.tv_nsec) / 1e9;
}

void LinuxClock::sleepFor(double seconds)
{
    if (!(seconds > 0))
        return;
    // Cap at a century so the conversion to time_t stays defined for any input.
    seconds = std::min(seconds, 100.0 * 365 * 24 * 3600);
    timespec remaining {};
    remaining.tv_sec = static_cast<time_t>(seconds);
    remaining.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    if (remaining.tv_nsec >= 1000000000L)
        remaining.tv_nsec = 999999999L;
    while (nanosleep(&remaining, &remaining) == -1 && errno == EINTR) { }
}

double LinuxClock::utcOffsetAt(double at) const
{
    if (!std::isfinite(at))
        return 0;
    // Clamped to ±10,000 years so the conversion to time_t stays defined.
    const double unixSeconds = std::clamp(at + kReferenceDateUnixSeconds, -3.2e11, 3.2e11);
    const auto instant = static_cast<time_t>(unixSeconds);
    tzset(); // a changed TZ or /etc/localtime counts from the next call on
    tm local {};
    if (!localtime_r(&instant, &local))
        return 0;
    return static_cast<double>(local.tm_gmtoff);
}

std::uint64_t realtimeMicroseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void LinuxClock::timeZoneChanged()
{
    tzset();
    // A copy: the observer may set another.
    if (auto observer = m_timeZoneObserver)
        observer();
}

} // namespace tw
