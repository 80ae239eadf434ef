// The settings file that the pane and the daemon share. Every writer locks, re-reads, changes only
// its own keys and replaces the file atomically, so concurrent writers never lose each other's keys.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tw::settings {

using Dict = PlistValue::Dict;

inline constexpr std::size_t kMaxSettingsBytes = 1 << 20;
// Unless a writer says otherwise it waits for the writers' lock as long as it takes. A writer on a
// loop that must stay responsive passes a limit: whoever holds the lock longer, a process stuck or
// hostile, then costs it no more than that.
inline constexpr double kLockWaitSeconds = std::numeric_limits<double>::infinity();

// Path of the writers' lock file beside a settings file.
std::string lockPathFor(const std::string& path);

// The whole dictionary, or nullopt when the file is missing, unreadable, unparsable or not a dictionary.
std::optional<Dict> read(Files& files, const std::string& path);

enum class WhenMissing { Skip, Create };
enum class UpdateResult {
    Written,
    Missing,  // Skip, and the file does not read as a dictionary: nothing to write
    LockBusy, // the lock was not had in time: the file is untouched; try again later
    Failed,   // the write failed: the file is untouched
};
// Applies the change to the file's current content under the writers' lock and writes the result.
// When the file does not read as a dictionary: Skip writes nothing (the daemon's rule), Create starts
// from an empty dictionary (the pane's).
UpdateResult tryUpdate(Files& files, const std::string& path, const std::function<void(Dict&)>& change, WhenMissing whenMissing,
    double maxLockWaitSeconds = kLockWaitSeconds);
// The same; true when a file was written.
bool update(Files& files, const std::string& path, const std::function<void(Dict&)>& change, WhenMissing whenMissing,
    double maxLockWaitSeconds = kLockWaitSeconds);

// Replaces the whole file under the writers' lock (the pane's reset).
bool replace(Files& files, const std::string& path, const Dict& dict, double maxLockWaitSeconds = kLockWaitSeconds);

// Removes temporaries of writers that died, under the writers' lock (daemon start-up). Without the
// lock they stay until the next start: they take only room.
void removeStaleTemporaries(Files& files, const std::string& path, double maxLockWaitSeconds = kLockWaitSeconds);

// Conversions of a stored value, as both deliverables read it. nullopt: absent, or a kind with no
// such value (array, dictionary, date, data; a non-finite number).
std::optional<bool> boolValue(const PlistValue* value);
// Truncated toward zero, clamped to the 64-bit range.
std::optional<std::int64_t> integerValue(const PlistValue* value);
std::optional<double> realValue(const PlistValue* value);

} // namespace tw::settings
