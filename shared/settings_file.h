// The settings file that the pane and the daemon share: reading it, and reading its values. Every
// change goes through the one queue of changes of its process (settings_queue.h).
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw::settings {

using Dict = PlistValue::Dict;

// 100,000 exclusions take about 6 MiB: a file of a user who left out most packages still reads.
inline constexpr std::size_t kMaxSettingsBytes = 16 << 20;

// Path of the writers' lock file beside a settings file.
std::string lockPathFor(const std::string& path);

// The whole dictionary, or nullopt when the file is missing, unreadable, unparsable or not a dictionary.
std::optional<Dict> read(Files& files, const std::string& path);

// What a writer finds at the path: a dictionary, nothing, or something it cannot read (not a
// property list, not a dictionary, over the size cap, not a regular file, no permission), which
// must never be overwritten.
struct Reading {
    enum class State { Readable, Missing, Unreadable };
    State state = State::Missing;
    Dict dict; // empty unless Readable
};
Reading readForWriting(Files& files, const std::string& path);

// Conversions of a stored value, as both deliverables read it. nullopt: absent, or a kind with no
// such value (array, dictionary, date, data; a non-finite number).
std::optional<bool> boolValue(const PlistValue* value);
// Truncated toward zero, clamped to the 64-bit range.
std::optional<std::int64_t> integerValue(const PlistValue* value);
std::optional<double> realValue(const PlistValue* value);
// A time of day as the pane's time pickers store it: a whole number of minutes after midnight,
// 0 to 1439, as an integer or a real. nullopt for anything else (absent, out of range, a fraction,
// text, a Boolean).
std::optional<int> minuteOfDayValue(const PlistValue* value);

} // namespace tw::settings
