// Distributed and Darwin notification centers in one process; delivery goes through the run loop,
// as across processes.
#pragma once

#include "platform/darwin_notify.h"
#include "platform/distributed_center.h"
#include "platform/run_loop.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

class FakeDistributedCenter final : public DistributedCenter {
public:
    explicit FakeDistributedCenter(RunLoop& loop) : m_loop(loop) { }
    void addObserver(const void* observer, const std::string& name, const std::string& object, Handler handler) override;
    void removeObserver(const void* observer) override;
    void removeObserver(const void* observer, const std::string& name, const std::string& object) override;
    void post(const std::string& name, const std::string& object, const PlistValue& userInfo) override;

    // What was posted, in order (by anyone, including the test).
    const std::vector<DistributedNotification>& posted() const { return m_posted; }
    // Names the observer is subscribed to with this object, in subscription order.
    std::vector<std::string> subscribedNames(const void* observer, const std::string& object) const;

private:
    struct Subscription {
        const void* observer;
        std::string name;
        std::string object;
        std::shared_ptr<Handler> handler;
    };
    RunLoop& m_loop;
    std::vector<Subscription> m_subscriptions;
    std::vector<DistributedNotification> m_posted;
};

class FakeDarwinNotify final : public DarwinNotify {
public:
    explicit FakeDarwinNotify(RunLoop& loop) : m_loop(loop) { }
    void post(const std::string& name) override;
    void observe(const std::string& name, std::function<void()> handler) override;
    const std::vector<std::string>& posted() const { return m_posted; }

private:
    RunLoop& m_loop;
    std::vector<std::pair<std::string, std::shared_ptr<std::function<void()>>>> m_observers;
    std::vector<std::string> m_posted;
};

} // namespace tw
