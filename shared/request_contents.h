// What one update check carries, before it is encoded: the address with its key, the client
// identifier, the help flag, and the packages and repositories it sends and those the user's
// exclusions leave out. The daemon's request and the pane's "What Is Sent" screen are both made
// from it, so the screen shows what a check would send.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"
#include "shared/package_database.h"
#include "shared/sources_list.h"

#include <string>
#include <vector>

namespace tw {

struct RequestContents {
    std::string serviceAddress;   // the service's base address
    std::string requestKey;       // the digest of the salts around the client identifier
    std::string url;              // the request's address: base, path and request key
    std::string clientIdentifier; // the digest of the device's hash, never the hash itself
    bool helpImprove = false;
    std::vector<InstalledPackage> packages;       // sent, in the inventory's order
    std::vector<InstalledPackage> leftOutPackages;
    std::vector<RepositoryPair> repositories;     // sent, in sources-list order
    std::vector<RepositoryPair> leftOutRepositories;
};

// Reads the package database and the sources list now; settings is the settings file as read
// (null: unreadable, so nothing is excluded and the built-in endpoints apply).
RequestContents requestContents(Files& files, const PlistValue::Dict* settings, bool helpImprove);

} // namespace tw
