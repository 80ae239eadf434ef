/*
 * Converts the settings file's identifier-to-version dictionaries to and from maps, and tells
 * whether a remind-later hold is still in force.
 */
#include "shared/notice_answers.h"

#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

namespace tw {

VersionTable versionTableOf(const PlistValue* value)
{
    VersionTable table;
    // A null value and a non-dictionary both give the empty table.
    const PlistValue::Dict* dict = value ? value->dict() : nullptr;
    if (!dict)
        return table;
    for (const auto& [identifier, version] : *dict) {
        // An entry whose version is not text is skipped alone.
        if (const std::string* text = version.string())
            table.emplace(identifier, *text);
    }
    return table;
}

PlistValue versionTableValue(const VersionTable& table)
{
    PlistValue::Dict dict;
    for (const auto& [identifier, version] : table)
        dict.emplace(identifier, PlistValue(version));
    return PlistValue(std::move(dict));
}

std::optional<double> reminderEnd(const PlistValue::Dict& settings, double now)
{
    if (versionTableOf(valueFor(settings, names::kRemindLaterUpdates)).empty())
        return std::nullopt;
    const std::optional<double> until = storedTime(valueFor(settings, names::kRemindLaterUntil));
    // An end equal to now has passed; one beyond a hold plus stamp rounding is refused.
    if (!until || !(now < *until) || *until > now + kRemindLaterSeconds + kStampRoundingSeconds)
        return std::nullopt;
    return until;
}

} // namespace tw
