#include "daemon/quiet_hours.h"

#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"

#include <cmath>

namespace tw {

namespace {

constexpr double kSecondsPerDay = 24 * 3600;

// The stored time, or the default when absent.
std::optional<int> minuteOfDay(const PlistValue::Dict& settings, const char* key, std::int64_t fallback)
{
    const PlistValue* value = valueFor(settings, key);
    return value ? settings::minuteOfDayValue(value) : std::optional(static_cast<int>(fallback));
}

double localSecondOfDay(const Clock& clock, double at)
{
    const double local = at + clock.utcOffsetAt(at);
    return local - std::floor(local / kSecondsPerDay) * kSecondsPerDay;
}

} // namespace

std::optional<QuietHours> quietHoursOf(const PlistValue::Dict& settings)
{
    namespace defaults = settings::defaults;
    if (!settings::boolValue(valueFor(settings, names::kQuietHours)).value_or(defaults::kQuietHours))
        return std::nullopt;
    const auto start = minuteOfDay(settings, names::kQuietHoursStart, defaults::kQuietHoursStart);
    const auto end = minuteOfDay(settings, names::kQuietHoursEnd, defaults::kQuietHoursEnd);
    if (!start || !end || *start == *end)
        return std::nullopt;
    return QuietHours { *start, *end };
}

bool isQuietAt(const QuietHours& quiet, const Clock& clock, double at)
{
    const double second = localSecondOfDay(clock, at);
    const double start = quiet.startMinute * 60.0;
    const double end = quiet.endMinute * 60.0;
    if (start < end)
        return second >= start && second < end;
    return second >= start || second < end;
}

double quietEndAfter(const QuietHours& quiet, const Clock& clock, double at)
{
    // The end on the local wall clock, today or tomorrow, then back to an instant with the offset
    // that holds then (a daylight-saving change in between moves it with the clock).
    const double local = at + clock.utcOffsetAt(at);
    double endLocal = std::floor(local / kSecondsPerDay) * kSecondsPerDay + quiet.endMinute * 60.0;
    if (endLocal <= local)
        endLocal += kSecondsPerDay;
    double end = endLocal - clock.utcOffsetAt(at);
    end = endLocal - clock.utcOffsetAt(end);
    end = endLocal - clock.utcOffsetAt(end);
    // An end time the change skips (a spring-forward gap) or repeats still lies ahead.
    return end > at ? end : at + 60;
}

} // namespace tw
