/*
 * Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS and calls the notification
 * server's press method with the notification id and action name. It returns 0 when the call
 * succeeds, or 1 after printing why it did not.
 */
#include "tools/notification_press.h"

#include "platform/linux/linux_notifications.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>

namespace tw {

int pressNotificationAction(std::uint32_t notificationId, const std::string& action)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    sd_bus* bus = nullptr;
    if (!address || sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0) {
        // sd_bus_unref accepts null, so this one cleanup covers a failure both before and after
        // sd_bus_new allocated the bus.
        sd_bus_unref(bus);
        std::fputs("tidewatchctl: no session bus\n", stderr);
        return 1;
    }
    sd_bus_error error {}; // SD_BUS_ERROR_NULL, without the C compound literal
    const int r = sd_bus_call_method(bus, dbus::kNotificationsService, dbus::kNotificationsPath, dbus::kPressInterface, dbus::kPressMember,
        &error, nullptr, "us", notificationId, action.c_str());
    if (r < 0)
        std::fprintf(stderr, "tidewatchctl: the notification server did not press it: %s\n", error.message ? error.message : "no answer");
    sd_bus_error_free(&error);
    // Flushing before closing sends any queued outgoing messages first.
    sd_bus_flush_close_unref(bus);
    return r < 0 ? 1 : 0;
}

} // namespace tw
