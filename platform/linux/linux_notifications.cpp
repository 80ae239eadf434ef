#include "platform/linux/linux_notifications.h"

#include "platform/run_loop.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace tw {

namespace {

constexpr const char* kShownAppName = "Cydia";

class BusHandle final : public FrameworkHandle { };

using State = LinuxNotificationServices::State;
// Notifications whose actions are remembered; older ones are long gone from the screen.
constexpr std::size_t kShownRemembered = 32;

// Owned by the pending call's slot: freed when the reply has been handled or the bus goes away.
struct PendingReply {
    std::shared_ptr<State> state;
    std::function<void()> completion;
    std::optional<State::Shown> shown; // the actions offered, kept under the server's id
};

void postCompletion(PendingReply& pending)
{
    if (pending.completion) {
        // The completion runs as a task of its own, never inside the bus's dispatch.
        pending.state->loop->post(std::move(pending.completion));
        pending.completion = nullptr;
    }
}

int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& pending = *static_cast<PendingReply*>(userdata);
    std::uint32_t id = 0;
    if (pending.shown && !sd_bus_message_is_method_error(reply, nullptr) && sd_bus_message_read(reply, "u", &id) > 0) {
        auto& shown = pending.state->shown;
        shown.insert_or_assign(id, std::move(*pending.shown));
        if (shown.size() > kShownRemembered)
            shown.erase(shown.begin());
    }
    postCompletion(pending);
    return 0;
}

template<typename T> void freeOwned(void* userdata)
{
    delete static_cast<T*>(userdata);
}

struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// The body of a desktop notification may carry markup; the text is plain, so its markup
// characters are written as entities and show as themselves.
std::string markupEscaped(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

bool carriable(const std::string& text)
{
    return text.find('\0') == std::string::npos;
}

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout); the
// actions as key and title pairs, when the server shows them.
Message notifyCall(sd_bus* bus, const LocalNotification& notification, const std::string& bundleIdentifier, bool withActions)
{
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, dbus::kNotificationsService, dbus::kNotificationsPath,
            dbus::kNotificationsInterface, dbus::kNotifyMember) < 0)
        return nullptr;
    Message message(raw);
    // Texts that D-Bus cannot carry (zero bytes, not UTF-8) are refused, never cut short.
    if (!carriable(notification.alertBody) || !carriable(bundleIdentifier))
        return nullptr;
    if (sd_bus_message_append(raw, "susss", kShownAppName, 0u, "", kShownAppName, markupEscaped(notification.alertBody).c_str()) < 0)
        return nullptr;
    if (sd_bus_message_open_container(raw, 'a', "s") < 0)
        return nullptr;
    for (const auto& action : withActions ? notification.actions : std::vector<NotificationAction> {}) {
        if (!carriable(action.identifier) || !carriable(action.title)
            || sd_bus_message_append(raw, "ss", action.identifier.c_str(), action.title.c_str()) < 0)
            return nullptr;
    }
    if (sd_bus_message_close_container(raw) < 0)
        return nullptr;
    if (sd_bus_message_open_container(raw, 'a', "{sv}") < 0)
        return nullptr;
    if (notification.applicationIconBadgeNumber
        && sd_bus_message_append(raw, "{sv}", dbus::kBadgeHint, "i", static_cast<std::int32_t>(*notification.applicationIconBadgeNumber)) < 0)
        return nullptr;
    if (sd_bus_message_append(raw, "{sv}", dbus::kBundleHint, "s", bundleIdentifier.c_str()) < 0)
        return nullptr;
    if (sd_bus_message_close_container(raw) < 0)
        return nullptr;
    // -1: the server's own expiry.
    if (sd_bus_message_append(raw, "i", -1) < 0)
        return nullptr;
    return message;
}

// Sends Notify; its reply, when one is wanted, posts the completion and remembers the actions offered.
bool sendNotify(const std::shared_ptr<State>& state, const LocalNotification& notification, const std::string& bundleIdentifier,
    bool withActions, std::function<void()> completion)
{
    Message message = notifyCall(state->bus, notification, bundleIdentifier, withActions);
    if (!message)
        return false;
    std::optional<State::Shown> shown;
    if (withActions && !notification.actions.empty()) {
        shown.emplace();
        shown->tag = notification.tag;
        for (const auto& action : notification.actions)
            shown->actions.push_back(action.identifier);
    }
    if (!completion && !shown) {
        // Fire and forget: the reply is not even asked for.
        sd_bus_message_set_expect_reply(message.get(), 0);
        return sd_bus_send(state->bus, message.get(), nullptr) >= 0;
    }
    auto* pending = new PendingReply { state, std::move(completion), std::move(shown) };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(state->bus, &slot, message.get(), onReply, pending, 0) < 0) {
        delete pending;
        return false;
    }
    // The bus owns the pending call from here and frees the completion with it.
    sd_bus_slot_set_destroy_callback(slot, freeOwned<PendingReply>);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

// A notification with actions waits for the server's capabilities, then goes out with or without them.
struct CapabilityQuery {
    std::shared_ptr<State> state;
    LocalNotification notification;
    std::string bundleIdentifier;
    std::function<void()> completion;
};

bool offersActions(sd_bus_message* reply)
{
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_enter_container(reply, 'a', "s") <= 0)
        return false;
    const char* capability = nullptr;
    while (sd_bus_message_read_basic(reply, 's', &capability) > 0) {
        if (std::string_view(capability) == dbus::kActionsCapability)
            return true;
    }
    return false;
}

int onCapabilities(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& query = *static_cast<CapabilityQuery*>(userdata);
    auto completion = std::move(query.completion);
    query.completion = nullptr;
    const bool withActions = offersActions(reply);
    // Should Notify not go out, the poster still hears that its request was handled.
    std::function<void()> fallback = completion;
    if (!sendNotify(query.state, query.notification, query.bundleIdentifier, withActions, std::move(completion)) && fallback)
        query.state->loop->post(std::move(fallback));
    return 0;
}

// ActionInvoked(id, key): a press on an action offered by a notification shown here.
int onActionInvoked(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    auto& state = *static_cast<State*>(userdata);
    std::uint32_t id = 0;
    const char* key = nullptr;
    if (sd_bus_message_read(signal, "us", &id, &key) <= 0 || !state.handler)
        return 0;
    const auto shown = state.shown.find(id);
    if (shown == state.shown.end())
        return 0;
    const auto& offered = shown->second.actions;
    if (std::find(offered.begin(), offered.end(), key) == offered.end())
        return 0;
    state.loop->post([handler = state.handler, tag = shown->second.tag, action = std::string(key)] { handler(tag, action); });
    return 0;
}

// A closed notification takes no more presses.
int onClosed(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    std::uint32_t id = 0;
    if (sd_bus_message_read(signal, "u", &id) > 0)
        static_cast<State*>(userdata)->shown.erase(id);
    return 0;
}

} // namespace

LinuxNotificationServices::LinuxNotificationServices(sd_bus* bus, RunLoop& loop)
    : m_bus(bus)
    , m_state(std::make_shared<State>(State { bus, &loop, {}, {} }))
{
}

LinuxNotificationServices::~LinuxNotificationServices()
{
    sd_bus_slot_unref(m_invokedSlot);
    sd_bus_slot_unref(m_closedSlot);
}

void LinuxNotificationServices::setActionHandler(NotificationActionHandler handler)
{
    m_state->handler = std::move(handler);
    if (!isUp() || m_invokedSlot)
        return;
    // Only the signals of the server that owns the name: a press no other process can make up.
    sd_bus_match_signal_async(m_bus, &m_invokedSlot, dbus::kNotificationsService, dbus::kNotificationsPath, dbus::kNotificationsInterface,
        dbus::kActionInvokedMember, onActionInvoked, nullptr, m_state.get());
    sd_bus_match_signal_async(m_bus, &m_closedSlot, dbus::kNotificationsService, dbus::kNotificationsPath, dbus::kNotificationsInterface,
        dbus::kNotificationClosedMember, onClosed, nullptr, m_state.get());
}

bool LinuxNotificationServices::isUp() const
{
    return m_bus && sd_bus_is_open(m_bus) > 0;
}

std::unique_ptr<FrameworkHandle> LinuxNotificationServices::openUIKit()
{
    return isUp() ? std::make_unique<BusHandle>() : nullptr;
}

std::unique_ptr<FrameworkHandle> LinuxNotificationServices::openUserNotificationServices()
{
    return isUp() ? std::make_unique<BusHandle>() : nullptr;
}

bool LinuxNotificationServices::scheduleLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier)
{
    return notify(notification, bundleIdentifier, nullptr);
}

bool LinuxNotificationServices::addScheduledLocalNotification(const LocalNotification& notification,
    const std::string& bundleIdentifier, std::function<void()> completion)
{
    return notify(notification, bundleIdentifier, completion ? std::move(completion) : [] { });
}

bool LinuxNotificationServices::notify(const LocalNotification& notification, const std::string& bundleIdentifier,
    std::function<void()> completion)
{
    if (!isUp())
        return false;
    // Without a handler for presses, actions would only be buttons that do nothing.
    if (notification.actions.empty() || !m_state->handler)
        return sendNotify(m_state, notification, bundleIdentifier, false, std::move(completion));
    if (!notifyCall(m_bus, notification, bundleIdentifier, true))
        return false; // refused now, as it would be once the capabilities are known
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(m_bus, &raw, dbus::kNotificationsService, dbus::kNotificationsPath, dbus::kNotificationsInterface,
            dbus::kGetCapabilitiesMember) < 0)
        return false;
    Message query(raw);
    auto* pending = new CapabilityQuery { m_state, notification, bundleIdentifier, std::move(completion) };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(m_bus, &slot, query.get(), onCapabilities, pending, 0) < 0) {
        delete pending;
        return false;
    }
    sd_bus_slot_set_destroy_callback(slot, freeOwned<CapabilityQuery>);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

} // namespace tw
