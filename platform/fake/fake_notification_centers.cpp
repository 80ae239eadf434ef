/*
 * Subscriptions sit in vectors and every post is recorded, then each post is delivered later as a
 * task on the shared run loop, so handlers run only when the test steps the loop. Handlers are
 * held by shared_ptr, so a delivery can copy the matching ones first and still call them if one of
 * them changes the subscription list while the delivery runs.
 */
#include "platform/fake/fake_notification_centers.h"

#include <algorithm>

namespace tw {

void FakeDistributedCenter::addObserver(const void* observer, const std::string& name, const std::string& object, Handler handler)
{
    m_subscriptions.push_back({ observer, name, object, std::make_shared<Handler>(std::move(handler)) });
}

void FakeDistributedCenter::removeObserver(const void* observer)
{
    // Drops every subscription of this observer, whatever its name or object. An observer that
    // never subscribed leaves the list unchanged.
    std::erase_if(m_subscriptions, [observer](const Subscription& s) { return s.observer == observer; });
}

void FakeDistributedCenter::removeObserver(const void* observer, const std::string& name, const std::string& object)
{
    // Only the subscription matching all three values goes. An observer subscribed twice with the
    // same name and object loses both.
    std::erase_if(m_subscriptions, [&](const Subscription& s) { return s.observer == observer && s.name == name && s.object == object; });
}

void FakeDistributedCenter::post(const std::string& name, const std::string& object, const PlistValue& userInfo)
{
    DistributedNotification notification { name, object, userInfo };
    m_posted.push_back(notification);
    // Matched when delivered, so a subscription removed meanwhile receives nothing.
    m_loop.post([this, notification] {
        // The matching handlers are copied before any is called. A handler that adds or erases a
        // subscription would otherwise change m_subscriptions while it is being walked, and the
        // shared_ptr keeps an erased handler alive until its call returns.
        std::vector<std::shared_ptr<Handler>> handlers;
        for (const auto& s : m_subscriptions) {
            if (s.name == notification.name && s.object == notification.object)
                handlers.push_back(s.handler);
        }
        for (const auto& handler : handlers)
            (*handler)(notification);
    });
}

std::vector<std::string> FakeDistributedCenter::subscribedNames(const void* observer, const std::string& object) const
{
    std::vector<std::string> names;
    for (const auto& s : m_subscriptions) {
        if (s.observer == observer && s.object == object)
            names.push_back(s.name);
    }
    return names;
}

void FakeDarwinNotify::post(const std::string& name)
{
    m_posted.push_back(name);
    // A name observed twice is delivered twice, once per observe call, in the order they were
    // made.
    m_loop.post([this, name] {
        std::vector<std::shared_ptr<std::function<void()>>> handlers;
        for (const auto& [observed, handler] : m_observers) {
            if (observed == name)
                handlers.push_back(handler);
        }
        for (const auto& handler : handlers)
            (*handler)();
    });
}

void FakeDarwinNotify::observe(const std::string& name, std::function<void()> handler)
{
    m_observers.emplace_back(name, std::make_shared<std::function<void()>>(std::move(handler)));
}

} // namespace tw
