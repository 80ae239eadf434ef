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
// "repositoriesChecked" (a number), "repositoriesUnreadable" (an array of the texts it held) and
// "updates" (its entries that are objects with the three text members, when the array held at most
// kMaxNamedUpdates elements of any kind). Text that is not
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

// The most updates an answer may name; a longer list is ignored and only the count used.
inline constexpr std::size_t kMaxNamedUpdates = 200;

struct NamedUpdate {
    std::string identifier;
    std::string version;   // the installed one, as the service echoes it
    std::string available; // the newest the service found
};

// The updates the answer names, in its order, each identifier once (its first entry), and only
// those among sentIdentifiers (sorted): a service never gets a package named that the device did
// not send. Empty when the answer names none or its list is unusable.
std::vector<NamedUpdate> namedUpdatesOf(const PlistValue::Dict& answer, const std::vector<std::string>& sentIdentifiers);

} // namespace tw
