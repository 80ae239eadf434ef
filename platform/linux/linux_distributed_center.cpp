/*
 * Sends and receives distributed notifications as a broadcast signal on the session bus. Each
 * subscription holds an observer, a name, an object, a shared handler and the bus rule it
 * acquired. A filter installed by the constructor checks every incoming message and decodes the
 * userInfo. It then queues a loop task that matches subscriptions by name and object when it runs.
 * Removing a subscription releases the bus rule it holds. A destroyed center leaves queued tasks
 * with only an expired weak reference.
 */
#include "platform/linux/linux_distributed_center.h"

#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_plist_variant.h"
#include "platform/run_loop.h"

#include <cstring>
#include <systemd/sd-bus.h>

namespace tw {

struct LinuxDistributedCenterCallbacks {
    static int onMessage(sd_bus_message*, void* userdata, sd_bus_error*);
};

LinuxDistributedCenter::LinuxDistributedCenter(RunLoop& loop, LinuxBus& bus)
    : m_loop(loop)
    , m_bus(bus.bus())
    , m_rules(bus.bus())
{
    sd_bus_add_filter(m_bus, &m_filter, LinuxDistributedCenterCallbacks::onMessage, this);
}

LinuxDistributedCenter::~LinuxDistributedCenter()
{
    sd_bus_slot_unref(m_filter);
}

void LinuxDistributedCenter::addObserver(const void* observer, const std::string& name, const std::string& object, Handler handler)
{
    // The handler is shared so a delivery task that copied it can still call it after the
    // subscription is removed.
    Subscription subscription { observer, name, object, std::make_shared<Handler>(std::move(handler)), {} };
    std::string exact = signalMatchRule({}, dbus::kDistributedCenterPath, dbus::kDistributedCenterInterface,
        dbus::kPostedMember, { name, object });
    // The bus caps a rule at 1024 bytes: for a longer name or object the bus routes every post
    // here and the filter alone picks the exact ones.
    std::string broad = signalMatchRule({}, dbus::kDistributedCenterPath, dbus::kDistributedCenterInterface,
        dbus::kPostedMember, {});
    // A refused exact rule, for example over the bus's length cap, falls back to the broad one.
    // When both are refused the rule stays empty and nothing is released on removal.
    if (m_rules.add(exact))
        subscription.rule = std::move(exact);
    else if (m_rules.add(broad))
        subscription.rule = std::move(broad);
    m_subscriptions->push_back(std::move(subscription));
}

void LinuxDistributedCenter::removeObserver(const void* observer)
{
    // Removes every subscription of that observer, whatever its name or object.
    removeWhere([observer](const Subscription& s) { return s.observer == observer; });
}

void LinuxDistributedCenter::removeObserver(const void* observer, const std::string& name, const std::string& object)
{
    removeWhere([&](const Subscription& s) { return s.observer == observer && s.name == name && s.object == object; });
}

template<typename Predicate>
void LinuxDistributedCenter::removeWhere(Predicate matches)
{
    // Each erased subscription releases exactly the rule it recorded, so the remaining
    // subscriptions keep theirs.
    std::erase_if(*m_subscriptions, [&](const Subscription& s) {
        if (!matches(s))
            return false;
        if (!s.rule.empty())
            m_rules.remove(s.rule);
        return true;
    });
}

void LinuxDistributedCenter::post(const std::string& name, const std::string& object, const PlistValue& userInfo)
{
    postSignal(name, object, userInfo);
}

bool LinuxDistributedCenter::postSignal(const std::string& name, const std::string& object, const PlistValue& userInfo)
{
    // A zero byte would end the C string early, so the post would carry a different name or
    // object.
    if (name.find('\0') != std::string::npos || object.find('\0') != std::string::npos)
        return false;
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(m_bus, &message, dbus::kDistributedCenterPath, dbus::kDistributedCenterInterface,
            dbus::kPostedMember) < 0)
        return false;
    // appendUserInfo can refuse a value, and then the signal is not sent at all.
    const bool built = sd_bus_message_append(message, "ss", name.c_str(), object.c_str()) >= 0
        && appendUserInfo(message, userInfo);
    const bool sent = built && sd_bus_send(m_bus, message, nullptr) >= 0;
    // The message is released on every path once it was created, sent or not.
    sd_bus_message_unref(message);
    return sent;
}

int LinuxDistributedCenterCallbacks::onMessage(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    // Every message of the connection passes here; 0 lets the others go on to their handlers.
    if (!sd_bus_message_is_signal(message, dbus::kDistributedCenterInterface, dbus::kPostedMember))
        return 0;
    const char* path = sd_bus_message_get_path(message);
    if (!path || std::strcmp(path, dbus::kDistributedCenterPath) != 0)
        return 0;
    // Anyone on the bus may send this signal: one that is not (s, s, a{sv}) is dropped.
    const char* name = nullptr;
    const char* object = nullptr;
    if (!sd_bus_message_has_signature(message, "ssa{sv}") || sd_bus_message_read(message, "ss", &name, &object) < 0)
        return 0;
    // A userInfo that cannot be decoded drops the whole notification, but only after the rewind.
    std::optional<PlistValue::Dict> userInfo = readUserInfo(message);
    sd_bus_message_rewind(message, 1); // leave it whole for other handlers
    if (!userInfo)
        return 0;
    auto* center = static_cast<LinuxDistributedCenter*>(userdata);
    // An empty dictionary becomes a null value, matching how a null userInfo was sent.
    DistributedNotification notification { name, object, userInfo->empty() ? PlistValue() : PlistValue(std::move(*userInfo)) };
    std::weak_ptr<LinuxDistributedCenter::Subscriptions> subscriptions = center->m_subscriptions;
    // The notification is moved into the task. Handlers then run outside the bus dispatch and may
    // change subscriptions.
    center->m_loop.post([subscriptions, notification = std::move(notification)] {
        auto alive = subscriptions.lock();
        if (!alive)
            return;
        // Copies first: a handler may change the subscriptions.
        std::vector<std::shared_ptr<DistributedCenter::Handler>> handlers;
        for (const auto& s : *alive) {
            // Both the name and the object must match exactly. The broad rule can route other
            // posts here.
            if (s.name == notification.name && s.object == notification.object)
                handlers.push_back(s.handler);
        }
        for (const auto& handler : handlers)
            (*handler)(notification);
    });
    return 0;
}

} // namespace tw
