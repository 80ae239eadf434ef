// Counting a device's updates: sent packages for which a sent repository offers a newer version.
#pragma once

#include "service/check_request.h"
#include "service/index_cache.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tw::service {

struct CountLimits {
    std::size_t maxRepositories { 256 }; // per request; the rest count no updates and are not read
    std::size_t maxUnreadableListed { 50 };
    // Devices read at most 200 named updates; beyond that, or beyond this many bytes of texts, the
    // updates are counted but not named.
    std::size_t maxUpdatesNamed { 200 };
    std::size_t maxUpdatesNamedBytes { 24 * 1024 };
};

struct FoundUpdate {
    std::string bundle;
    std::string version;   // the installed one, as sent
    std::string available; // the newest a sent repository offers
};

struct UpdateCount {
    int updateCount { 0 };
    // Of the request's repository entries, duplicates included, those whose repository was read.
    std::size_t repositoriesChecked { 0 };
    // The repository URLs of the others, each once, in request order, at most maxUnreadableListed.
    std::vector<std::string> unreadable;
    // Every counted update in request order, while they stay within the limits; else updatesNamed
    // is false and the list empty.
    bool updatesNamed { true };
    std::vector<FoundUpdate> updates;
};

// Waits for the repositories' indexes until deadline; a repository not read by then, or not readable
// at all, offers nothing. A package counts once however many repositories offer it newer, named with
// the newest version offered.
UpdateCount countUpdates(const CheckRequest& request, IndexCache& cache, std::chrono::steady_clock::time_point deadline,
    const CountLimits& limits = {});

} // namespace tw::service
