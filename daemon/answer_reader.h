// Reads the service's answer without trusting it: bounded depth, only the members the daemon uses
// kept: "updateCount", and what became of the repositories.
#pragma once

#include "platform/plist_value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

inline constexpr int kMaxAnswerDepth = 64;

// The answer as a dictionary holding at most "updateCount" (a number or a text),
// "repositoriesChecked" (a number) and "repositoriesUnreadable" (an array of the texts it held). Text that is not
// JSON, or a top-level value that is not an object, gives an empty dictionary. nullopt when the
// answer nests deeper than kMaxAnswerDepth: that is no answer at all.
std::optional<PlistValue::Dict> readAnswer(std::string_view body);

// "updateCount" as a count: a number truncated toward zero, a text's leading integer, 0 otherwise;
// clamped to 32 bits.
int updateCountOf(const PlistValue::Dict& answer);

// At most this many unreadable repositories are named, as the service names them.
inline constexpr std::size_t kMaxUnreadableNamed = 50;

// What the answer says of the repositories the request named.
struct RepositoryReport {
    int requested = 0;  // the repository lines sent, duplicates included
    int unreadable = 0; // of them, the ones the service could not read
    std::vector<std::string> addresses; // their URLs, each once, as sent; at most kMaxUnreadableNamed

    bool noneRead() const { return unreadable == requested; }
};

// The service's word on the sent repositories (their URLs in request order): how many could not be
// read, from "repositoriesChecked" when it is a whole number from 0 to the number sent, else from
// the sent lines that "repositoriesUnreadable" names. Only sent URLs are taken from the list, and
// no more of them than could not be read. nullopt when the request named no repository or the
// answer says nothing usable about them: the answer is then taken as a plain count.
std::optional<RepositoryReport> repositoryReportOf(const PlistValue::Dict& answer, const std::vector<std::string>& sent);

} // namespace tw
