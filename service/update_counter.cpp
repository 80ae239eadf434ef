#include "service/update_counter.h"

#include "service/debian_version.h"

#include <climits>
#include <set>
#include <string_view>

namespace tw::service {

int countUpdates(const CheckRequest& request, IndexCache& cache, std::chrono::steady_clock::time_point deadline, const CountLimits& limits)
{
    // Each repository once, all of them asked for before waiting for any, so they are read side by side
    // within this request's share of the readers. Reads not begun when the time is up are dropped.
    IndexCache::Share share(cache);
    std::set<std::pair<std::string_view, std::string_view>> asked;
    std::vector<std::shared_future<IndexPointer>> pending;
    for (const auto& [url, release] : request.repositories) {
        if (asked.size() >= limits.maxRepositories)
            break;
        if (asked.emplace(url, release).second)
            pending.push_back(share.lookup(url, release));
    }
    std::vector<IndexPointer> indexes;
    for (auto& future : pending) {
        if (future.wait_until(deadline) != std::future_status::ready)
            continue;
        if (auto index = future.get(); index && index->available)
            indexes.push_back(std::move(index));
    }

    int count = 0;
    for (const auto& package : request.packages) {
        for (const auto& index : indexes) {
            auto offered = index->versions.find(package.bundle);
            if (offered != index->versions.end() && compareDebianVersions(package.version, offered->second) < 0) {
                ++count;
                break;
            }
        }
        if (count == INT_MAX)
            break;
    }
    return count;
}

} // namespace tw::service
