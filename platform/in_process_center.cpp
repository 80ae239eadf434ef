/*
 * Observations live in one vector in the order they were added, each tagged with an increasing
 * serial. A post first gathers the serials that match, then looks each one up again just before
 * calling it.
 */
#include "platform/in_process_center.h"

#include <algorithm>

namespace tw {

void InProcessNotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler)
{
    m_observations.push_back({ m_nextSerial++, observer, name, std::make_shared<Handler>(std::move(handler)) });
}

void InProcessNotificationCenter::removeObserver(const void* observer)
{
    // Drops every observation of this observer, under any name. One still due in a post underway
    // is then not found and is skipped.
    std::erase_if(m_observations, [observer](const Observation& o) { return o.observer == observer; });
}

void InProcessNotificationCenter::postNotificationName(const std::string& name)
{
    std::vector<std::uint64_t> due;
    for (const Observation& o : m_observations) {
        if (o.name == name)
            due.push_back(o.serial);
    }
    for (std::uint64_t serial : due) {
        // Found by serial rather than by a kept iterator or index, because an earlier handler may
        // have erased or appended entries and shifted the vector.
        auto it = std::find_if(m_observations.begin(), m_observations.end(), [serial](const Observation& o) { return o.serial == serial; });
        if (it == m_observations.end())
            continue;
        // Held here: the handler may remove its own observation while it runs.
        std::shared_ptr<Handler> handler = it->handler;
        (*handler)();
    }
}

std::size_t InProcessNotificationCenter::observerCount(const std::string& name) const
{
    return static_cast<std::size_t>(std::count_if(m_observations.begin(), m_observations.end(),
        [&name](const Observation& o) { return o.name == name; }));
}

} // namespace tw
