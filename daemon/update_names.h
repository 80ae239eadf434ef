// The notice's line that names the updates it counts: "Weather 1.3.0, Notes 3.2-1 and 4 more."
#pragma once

#include "daemon/answer_reader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// How many updates the line names before it counts the rest.
inline constexpr std::size_t kUpdatesNamedInNotice = 3;
// A name or version longer than this many characters is cut short.
inline constexpr std::size_t kMaxShownCharacters = 64;

// Up to kUpdatesNamedInNotice "name version" in the updates' order, each name from displayNames
// (identifier to name) or else the identifier, then "and N more" for the rest of total (never fewer
// than the updates given); the updates whose identifiers are marked say "(skipped)". Every piece is
// plain text on one line. Empty without updates.
std::string namedUpdatesLine(const std::vector<NamedUpdate>& updates, const std::map<std::string, std::string>& displayNames,
    std::int64_t total, const std::set<std::string>& marked = {});

// The text as plain text on one line: control characters, line and paragraph separators and
// direction overrides become spaces, runs of spaces one, none at either end, bytes that are not
// UTF-8 the replacement character; cut after maxCharacters characters, an ellipsis marking the cut.
std::string plainLine(std::string_view text, std::size_t maxCharacters);

} // namespace tw
