// Reads the service's answer without trusting it: bounded depth, only "updateCount" kept.
#pragma once

#include "platform/plist_value.h"

#include <optional>
#include <string_view>

namespace tw {

inline constexpr int kMaxAnswerDepth = 64;

// The answer as a dictionary holding at most "updateCount" (a number or a text). Text that is not
// JSON, or a top-level value that is not an object, gives an empty dictionary. nullopt when the
// answer nests deeper than kMaxAnswerDepth: that is no answer at all.
std::optional<PlistValue::Dict> readAnswer(std::string_view body);

// "updateCount" as a count: a number truncated toward zero, a text's leading integer, 0 otherwise;
// clamped to 32 bits.
int updateCountOf(const PlistValue::Dict& answer);

} // namespace tw
