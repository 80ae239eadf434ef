// The in-process notification center that every host of the pane gives it, the settings host and
// the pane's tests alike: one set of delivery rules, so a test on the fakes meets what the host does.
#pragma once

#include "platform/notification_center.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tw {

// Delivery is synchronous and in the order the observations were added. A post reaches the
// observations that existed when it began and still exist when their turn comes: one removed by
// an earlier handler of the same post is skipped, one added during the post waits for the next.
class InProcessNotificationCenter final : public NotificationCenter {
public:
    void addObserver(const void* observer, const std::string& name, Handler handler) override;
    void removeObserver(const void* observer) override;
    void postNotificationName(const std::string& name) override;

    std::size_t observerCount(const std::string& name) const;

private:
    struct Observation {
        std::uint64_t serial;
        const void* observer;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    std::uint64_t m_nextSerial = 1;
    std::vector<Observation> m_observations;
};

} // namespace tw
