// Counting a device's updates: sent packages for which a sent repository offers a newer version.
#pragma once

#include "service/check_request.h"
#include "service/index_cache.h"

#include <chrono>
#include <cstddef>

namespace tw::service {

struct CountLimits {
    std::size_t maxRepositories { 256 }; // per request; the rest count no updates
};

// Waits for the repositories' indexes until deadline; a repository not read by then, or not readable
// at all, offers nothing. A package counts once however many repositories offer it newer.
int countUpdates(const CheckRequest& request, IndexCache& cache, std::chrono::steady_clock::time_point deadline,
    const CountLimits& limits = {});

} // namespace tw::service
