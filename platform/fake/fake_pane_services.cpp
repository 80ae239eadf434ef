/*
 * Implements a synchronous notification center: a post calls the matching handlers at once, on the
 * caller's stack, with no run loop involved.
 */
#include "platform/fake/fake_pane_services.h"

#include <algorithm>

namespace tw {

void FakeNotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler)
{
    m_observations.push_back({ observer, name, std::make_shared<Handler>(std::move(handler)) });
}

void FakeNotificationCenter::removeObserver(const void* observer)
{
    std::erase_if(m_observations, [&](const Observation& o) { return o.observer == observer; });
}

// Handlers may add or remove observers while they run, so deliver to a snapshot.
void FakeNotificationCenter::postNotificationName(const std::string& name)
{
    std::vector<std::pair<const void*, std::shared_ptr<Handler>>> targets;
    for (const Observation& o : m_observations) {
        if (o.name == name)
            targets.emplace_back(o.observer, o.handler);
    }
    for (const auto& target : targets) {
        // A target is called only if the same observer still holds the same handler. An observer
        // removed by an earlier handler in this post is skipped, and one added during the post
        // waits for the next post.
        bool stillObserving = std::any_of(m_observations.begin(), m_observations.end(),
            [&](const Observation& o) { return o.observer == target.first && o.handler == target.second; });
        if (stillObserving)
            (*target.second)();
    }
}

std::size_t FakeNotificationCenter::observerCount(const std::string& name) const
{
    // An observer subscribed twice to a name counts twice.
    return static_cast<std::size_t>(std::count_if(m_observations.begin(), m_observations.end(),
        [&](const Observation& o) { return o.name == name; }));
}

} // namespace tw
