// Cydia's APT sources list: the daemon's repository pairs and the exclusion screen's URL list.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct RepositoryPair {
    std::string url;            // the line's second field, as written
    std::string releaseAddress; // where the repository's Release file is
    bool operator==(const RepositoryPair&) const = default;
};

inline constexpr std::size_t kMaxSourcesListBytes = 64u << 20;

// The daemon's reading: encoding detected (a byte-order mark, else UTF-8, else the fallbacks),
// returned as UTF-8. nullopt when the file cannot be read.
std::optional<std::string> readSourcesListForDaemon(Files& files);
// The screen's reading: UTF-8 only. nullopt when unreadable or not valid UTF-8.
std::optional<std::string> readSourcesListForScreen(Files& files);
// The two readings of bytes already read.
std::optional<std::string> decodeSourcesListForDaemon(std::string bytes);
std::optional<std::string> decodeSourcesListForScreen(std::string bytes);

// One pair per counting line, in file order, leaving out lines whose URL is a key of settings
// (null: nothing excluded).
std::vector<RepositoryPair> repositoryPairs(std::string_view text, const PlistValue::Dict* settings);
// The URLs of every counting line, duplicates kept, sorted for the screen.
std::vector<std::string> sortedRepositoryURLs(std::string_view text);

} // namespace tw
