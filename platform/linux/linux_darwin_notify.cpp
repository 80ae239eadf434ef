/*
 * Carries name-only notifications as a broadcast signal on the session bus, and reports logind's
 * resume as the power-state notification. The constructor installs a filter that sees every
 * message of the connection. Each observe records the name with its handler and asks the bus for a
 * matching rule. A Posted signal that reaches the filter is handed to deliver, which queues a loop
 * task. That task looks the name up among the observers only when it runs. Observing the
 * power-state name is what first connects to the system bus.
 */
#include "platform/linux/linux_darwin_notify.h"

#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_run_loop.h"
#include "shared/names.h"

#include <cstdint>
#include <cstring>
#include <systemd/sd-bus.h>

namespace tw {

namespace {
constexpr const char* kPostedMember = "Posted";
// A system bus that does not answer must not hold the loop for long.
constexpr std::uint64_t kSystemBusCallTimeoutMicroseconds = 2000000;
} // namespace

struct LinuxDarwinNotifyCallbacks {
    static int onMessage(sd_bus_message*, void* userdata, sd_bus_error*);
    static int onPrepareForSleep(sd_bus_message*, void* userdata, sd_bus_error*);
};

LinuxDarwinNotify::LinuxDarwinNotify(LinuxRunLoop& loop, LinuxBus& bus, std::string systemBusAddress)
    : m_loop(loop)
    , m_bus(bus.bus())
    , m_rules(bus.bus())
    , m_systemBusAddress(std::move(systemBusAddress))
{
    // The filter receives every message on the connection, whatever its match rules, so it must
    // check the signal itself.
    sd_bus_add_filter(m_bus, &m_filter, LinuxDarwinNotifyCallbacks::onMessage, this);
}

LinuxDarwinNotify::~LinuxDarwinNotify()
{
    // Dropping the slots stops the callbacks, whose userdata is this object. The system bus is
    // detached from the loop before it is flushed and closed.
    sd_bus_slot_unref(m_filter);
    sd_bus_slot_unref(m_sleepSlot);
    if (m_systemBus) {
        sd_bus_detach_event(m_systemBus);
        sd_bus_flush_close_unref(m_systemBus);
    }
}

void LinuxDarwinNotify::post(const std::string& name)
{
    // c_str would cut the name at the zero byte, so a different name would be posted.
    if (name.find('\0') != std::string::npos)
        return;
    sd_bus_emit_signal(m_bus, dbus::kDarwinNotifyPath, dbus::kDarwinNotifyInterface, kPostedMember, "s", name.c_str());
}

void LinuxDarwinNotify::observe(const std::string& name, std::function<void()> handler)
{
    // The handler sits behind a shared pointer so a queued delivery's copy stays valid while
    // another observe grows the vector.
    m_observers->emplace_back(name, std::make_shared<std::function<void()>>(std::move(handler)));
    // A name too long for a bus rule falls back to every post, and the filter picks the exact ones.
    if (!m_rules.add(signalMatchRule({}, dbus::kDarwinNotifyPath, dbus::kDarwinNotifyInterface, kPostedMember, { name })))
        m_rules.add(signalMatchRule({}, dbus::kDarwinNotifyPath, dbus::kDarwinNotifyInterface, kPostedMember, {}));
    // The system bus connection is made only when someone needs the power state.
    if (name == names::kPowerStateNotification)
        watchLogind();
}

void LinuxDarwinNotify::watchLogind()
{
    // One connection serves every later observe of the power-state name.
    if (m_systemBus)
        return;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return;
    // The connection must announce itself as a bus client and be attached to the loop's event
    // source. Only then are its signals dispatched on the loop thread.
    if (sd_bus_set_address(bus, m_systemBusAddress.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_set_method_call_timeout(bus, kSystemBusCallTimeoutMicroseconds) < 0 || sd_bus_start(bus) < 0
        || sd_bus_attach_event(bus, m_loop.event(), SD_EVENT_PRIORITY_NORMAL) < 0) {
        sd_bus_unref(bus);
        return; // no system bus here: the power state comes from posts alone
    }
    m_systemBus = bus;
    // Only logind's own signal counts: the sender is part of the rule. Synchronous, so a resume
    // after this returns is seen.
    const std::string rule = signalMatchRule(dbus::kLogindName, dbus::kLogindPath, dbus::kLogindManagerInterface,
        dbus::kPrepareForSleepMember, {});
    sd_bus_add_match(m_systemBus, &m_sleepSlot, rule.c_str(), LinuxDarwinNotifyCallbacks::onPrepareForSleep, this);
}

void LinuxDarwinNotify::deliver(const std::string& name)
{
    // Only a weak reference is captured, so a task that runs after the notifier is destroyed finds
    // nothing and returns.
    m_loop.post([observers = std::weak_ptr<Observers>(m_observers), name] {
        auto alive = observers.lock();
        if (!alive)
            return;
        // Handlers are copied out first: a handler that calls observe would otherwise grow the
        // vector being iterated.
        std::vector<std::shared_ptr<std::function<void()>>> handlers;
        for (const auto& [observed, handler] : *alive) {
            if (observed == name)
                handlers.push_back(handler);
        }
        for (const auto& handler : handlers)
            (*handler)();
    });
}

int LinuxDarwinNotifyCallbacks::onMessage(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    if (!sd_bus_message_is_signal(message, dbus::kDarwinNotifyInterface, kPostedMember))
        return 0;
    const char* path = sd_bus_message_get_path(message);
    const char* name = nullptr;
    if (!path || std::strcmp(path, dbus::kDarwinNotifyPath) != 0 || !sd_bus_message_has_signature(message, "s")
        || sd_bus_message_read(message, "s", &name) < 0)
        return 0;
    // Rewinding leaves the message unread for the other handlers of the connection.
    sd_bus_message_rewind(message, 1);
    static_cast<LinuxDarwinNotify*>(userdata)->deliver(name);
    return 0;
}

int LinuxDarwinNotifyCallbacks::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    int goingToSleep = 0;
    // PrepareForSleep(true) announces a suspend and is ignored. Only false, the resume, is
    // delivered.
    if (!sd_bus_message_has_signature(message, "b") || sd_bus_message_read(message, "b", &goingToSleep) < 0 || goingToSleep)
        return 0;
    static_cast<LinuxDarwinNotify*>(userdata)->deliver(names::kPowerStateNotification);
    return 0;
}

} // namespace tw
