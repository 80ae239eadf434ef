/*
 * Counts the updates a check request has. Distinct (url, release) pairs, up to maxRepositories,
 * are asked of the cache through one Share, then each lookup is awaited until the deadline; only
 * indexes that arrived and are available take part. Entries whose lookup was read count as
 * checked, the rest list their URL as unreadable; each package's newest strictly newer version
 * across those indexes is counted and, within limits, named.
 */
#include "service/update_counter.h"

#include "service/debian_version.h"

#include <climits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace tw::service {

UpdateCount countUpdates(const CheckRequest& request, IndexCache& cache, std::chrono::steady_clock::time_point deadline, const CountLimits& limits)
{
    // Each repository once, all of them asked for before waiting for any, so they are read side by side
    // within this request's share of the readers. Reads not begun when the time is up are dropped.
    IndexCache::Share share(cache);
    // Keys are views into request.repositories; a repeated pair reuses its first lookup. With a
    // limit of 1 and entries A, B, A: A gets lookup 0, B none, the second A lookup 0 again.
    std::map<std::pair<std::string_view, std::string_view>, std::size_t> asked;
    std::vector<std::shared_future<IndexPointer>> pending;
    std::vector<std::optional<std::size_t>> lookupOfEntry; // none: beyond the limit, never asked
    lookupOfEntry.reserve(request.repositories.size());
    for (const auto& [url, release] : request.repositories) {
        auto found = asked.find({ url, release });
        if (found == asked.end() && asked.size() < limits.maxRepositories) {
            found = asked.emplace(std::pair<std::string_view, std::string_view>(url, release), pending.size()).first;
            pending.push_back(share.lookup(url, release));
        }
        lookupOfEntry.push_back(found == asked.end() ? std::nullopt : std::optional(found->second));
    }
    std::vector<IndexPointer> indexes;
    std::vector<bool> read(pending.size(), false);
    for (std::size_t i = 0; i < pending.size(); ++i) {
        // Past the deadline every remaining wait returns at once, so this loop ends by the
        // deadline.
        if (pending[i].wait_until(deadline) != std::future_status::ready)
            continue;
        if (auto index = pending[i].get(); index && index->available) {
            indexes.push_back(std::move(index));
            read[i] = true;
        }
    }

    UpdateCount result;
    std::set<std::string_view> listed;
    for (std::size_t entry = 0; entry < request.repositories.size(); ++entry) {
        if (lookupOfEntry[entry] && read[*lookupOfEntry[entry]]) {
            ++result.repositoriesChecked;
            continue;
        }
        const std::string& url = request.repositories[entry].first;
        // One listing per URL even when releases differ, and never more than maxUnreadableListed.
        if (result.unreadable.size() < limits.maxUnreadableListed && listed.insert(url).second)
            result.unreadable.push_back(url);
    }

    std::size_t namedBytes = 0;
    for (const auto& package : request.packages) {
        const std::string* newest = nullptr;
        for (const auto& index : indexes) {
            auto offered = index->versions.find(package.bundle);
            // Installed 1.0 with offers 2.0 and 1.5 gives 2.0; an equal or older offer never
            // counts.
            if (offered != index->versions.end() && compareDebianVersions(package.version, offered->second) < 0
                && (!newest || compareDebianVersions(*newest, offered->second) < 0))
                newest = &offered->second;
        }
        if (!newest)
            continue;
        ++result.updateCount;
        namedBytes += package.bundle.size() + package.version.size() + newest->size();
        // Names are all or none: once another would exceed the count or byte limit, the list is
        // emptied and stays off while counting goes on.
        if (result.updatesNamed && (result.updates.size() == limits.maxUpdatesNamed || namedBytes > limits.maxUpdatesNamedBytes)) {
            result.updatesNamed = false;
            result.updates = {};
        }
        if (result.updatesNamed)
            result.updates.push_back({ package.bundle, package.version, *newest });
        if (result.updateCount == INT_MAX)
            break;
    }
    return result;
}

} // namespace tw::service
