#include "platform/linux/linux_notifications.h"

#include "platform/run_loop.h"

#include <systemd/sd-bus.h>

namespace tw {

namespace {

constexpr const char* kShownAppName = "Cydia";

class BusHandle final : public FrameworkHandle { };

// Owned by the pending call's slot: freed when the reply has been handled or the bus goes away.
struct PendingReply {
    RunLoop* loop;
    std::function<void()> completion;
};

int onReply(sd_bus_message*, void* userdata, sd_bus_error*)
{
    auto* pending = static_cast<PendingReply*>(userdata);
    if (pending->completion) {
        // The completion runs as a task of its own, never inside the bus's dispatch.
        pending->loop->post(std::move(pending->completion));
        pending->completion = nullptr;
    }
    return 0;
}

void freePendingReply(void* userdata)
{
    delete static_cast<PendingReply*>(userdata);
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

// Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
Message notifyCall(sd_bus* bus, const LocalNotification& notification, const std::string& bundleIdentifier)
{
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, dbus::kNotificationsService, dbus::kNotificationsPath,
            dbus::kNotificationsInterface, dbus::kNotifyMember) < 0)
        return nullptr;
    Message message(raw);
    // Texts that D-Bus cannot carry (zero bytes, not UTF-8) are refused, never cut short.
    if (notification.alertBody.find('\0') != std::string::npos || bundleIdentifier.find('\0') != std::string::npos)
        return nullptr;
    if (sd_bus_message_append(raw, "susss", kShownAppName, 0u, "", kShownAppName, markupEscaped(notification.alertBody).c_str()) < 0)
        return nullptr;
    if (sd_bus_message_append(raw, "as", 0) < 0)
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

} // namespace

LinuxNotificationServices::LinuxNotificationServices(sd_bus* bus, RunLoop& loop)
    : m_bus(bus)
    , m_loop(loop)
{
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
    Message message = notifyCall(m_bus, notification, bundleIdentifier);
    if (!message)
        return false;
    if (!completion) {
        // Fire and forget: the reply is not even asked for.
        sd_bus_message_set_expect_reply(message.get(), 0);
        return sd_bus_send(m_bus, message.get(), nullptr) >= 0;
    }
    auto* pending = new PendingReply { &m_loop, std::move(completion) };
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(m_bus, &slot, message.get(), onReply, pending, 0) < 0) {
        delete pending;
        return false;
    }
    // The bus owns the pending call from here and frees the completion with it.
    sd_bus_slot_set_destroy_callback(slot, freePendingReply);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    return true;
}

} // namespace tw
