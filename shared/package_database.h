// The dpkg package database: the daemon's inventory of installed packages and the exclusion
// screen's listing, from one parse.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct InstalledPackage {
    std::string identifier;
    std::string version;
    bool operator==(const InstalledPackage&) const = default;
};

// Largest database read; anything larger counts as unreadable.
inline constexpr std::size_t kMaxPackageDatabaseBytes = 512u << 20;

// The database's text in UTF-8: the first of UTF-8, ASCII, ISO Latin 1, ISO-2022-JP and Mac OS
// Roman that decodes it. Empty when the file cannot be read.
std::string readPackageDatabaseText(Files& files);
std::string decodePackageDatabase(std::string_view bytes);

// Identifier to version of every installed package whose identifier is not a key of settings
// (null: nothing excluded). Identifiers are unique; the order is the inventory's own.
std::vector<InstalledPackage> installedPackageInventory(std::string_view text, const PlistValue::Dict* settings);

struct PackageListing {
    std::map<std::string, std::string> packagesAndVersionsDict; // display name to identifier
    std::vector<std::string> packagesArray;                     // display names, sorted for the screen
};
PackageListing packageListing(std::string_view text);

} // namespace tw
