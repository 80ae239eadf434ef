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
};

struct UpdateCount {
    int updateCount { 0 };
    // Of the request's repository entries, duplicates included, those whose repository was read.
    std::size_t repositoriesChecked { 0 };
    // The repository URLs of the others, each once, in request order, at most maxUnreadableListed.
    std::vector<std::string> unreadable;
};

// Waits for the repositories' indexes until deadline; a repository not read by then, or not readable
// at all, offers nothing. A package counts once however many repositories offer it newer.
UpdateCount countUpdates(const CheckRequest& request, IndexCache& cache, std::chrono::steady_clock::time_point deadline,
    const CountLimits& limits = {});

} // namespace tw::service
