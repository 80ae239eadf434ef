// The dpkg package database: the daemon's inventory of installed packages and the exclusion
// screen's listing, from one parse.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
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
// The piece of it read at a time: it stays in the cache between the read and the scan, and its
// pages, made afresh for every read, are few. A record that fills it grows it.
inline constexpr std::size_t kPackageDatabasePieceBytes = 64u << 10;

// The database's text in UTF-8: the first of UTF-8, ASCII, ISO Latin 1, ISO-2022-JP and Mac OS
// Roman that decodes it. Empty when the file cannot be read.
std::string readPackageDatabaseText(Files& files);
std::string decodePackageDatabase(std::string_view bytes);
// The same, handing a buffer that is already UTF-8 back without a copy.
std::string decodePackageDatabaseBuffer(std::string bytes);

// The lines of one installed status record that the readings use: its identifier line and its
// second line (the empty text when the record has none).
struct InstalledRecordLines {
    std::string_view identifierLine;
    std::string_view secondLine;
};

// Cuts the text into status records and calls visit for every installed one, in order. A line
// is classified by the first marker it contains anywhere: "Package: ", then secondMarker, then
// "install ok installed"; a later line of a kind replaces an earlier one. A remainder of fewer
// than 11 UTF-16 code units is ignored; a longer remainder without a blank line is the last
// record. Linear in the text's length.
void forEachInstalledRecord(std::string_view text, std::string_view secondMarker,
    const std::function<void(const InstalledRecordLines&)>& visit);

// The value of a line: its words (split at every single space) after the first, joined without
// separator. The empty text when the line has no space.
std::string lineValue(std::string_view line);
// The same, appended to value.
void appendLineValue(std::string_view line, std::string& value);
// The screen's name of a package: the name line without any "Name: ", or the identifier when
// fewer than 2 characters remain.
std::string displayName(std::string_view nameLine, std::string_view identifier);
// The same appended to name; false, with nothing appended, when the identifier names the package.
bool appendDisplayName(std::string_view nameLine, std::string& name);

// The same for the database file, holding only a piece of it at a time; afterFirstPiece, when
// given, hears the bytes cut into records from the first piece and the file's size when opened
// (0: not known). False when the file is not UTF-8 or cannot be read to its end: what was visited
// then counts for nothing, and the text read whole (readPackageDatabaseText) is to be cut instead.
// A missing file has no records.
bool forEachInstalledRecordOfDatabase(Files& files, std::string_view secondMarker,
    const std::function<void(const InstalledRecordLines&)>& visit,
    const std::function<void(std::size_t pieceBytes, std::size_t fileBytes)>& afterFirstPiece = {});

// Identifier to version of every installed package whose identifier is not a key of settings
// (null: nothing excluded). Identifiers are unique; the order is the inventory's own.
std::vector<InstalledPackage> installedPackageInventory(std::string_view text, const PlistValue::Dict* settings);
// The same for the database file, as installedPackageInventory(readPackageDatabaseText(files),
// settings) gives it, holding only a piece of the file at a time when it is UTF-8.
std::vector<InstalledPackage> readInstalledPackageInventory(Files& files, const PlistValue::Dict* settings);

// The display names of the installed packages whose identifiers are given, by identifier; the last
// record of an identifier names it.
std::map<std::string, std::string> displayNamesOf(std::string_view text, const std::set<std::string>& identifiers);

struct PackageListing {
    std::map<std::string, std::string> packagesAndVersionsDict; // display name to identifier
    std::vector<std::string> packagesArray;                     // display names, sorted for the screen
};
PackageListing packageListing(std::string_view text);

} // namespace tw
