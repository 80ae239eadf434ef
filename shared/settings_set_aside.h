// A settings file that exists but cannot be read is never overwritten: a writer that would start
// afresh first renames it aside, "<file>.unreadable-<UTC yyyymmddThhmmssZ>", and the newest few of
// those are kept for the user to look into.
#pragma once

#include "platform/files.h"

#include <optional>
#include <string>

namespace tw::settings {

inline constexpr const char* kSetAsideInfix = ".unreadable-";
inline constexpr std::size_t kSetAsideKept = 3;

// Renames the file at the path aside, named by the moment, then removes all but the newest
// kSetAsideKept files set aside. The new path, or nullopt when it could not be renamed (the file
// is then where it was).
std::optional<std::string> setAside(Files& files, const std::string& path, double now);

// The newest file set aside for this path, if any.
std::optional<std::string> newestSetAside(Files& files, const std::string& path);

} // namespace tw::settings
