/*
 * Monitors the session bus and prints one line per message on the program's own signal interfaces
 * and on desktop notifications, so what the program sent can be checked from outside. watchChannel
 * connects to the address in DBUS_SESSION_BUS_ADDRESS, asks the bus daemon through BecomeMonitor
 * for copies of matching messages, then loops handing each to printMessage. printMessage picks a
 * format by interface and member and uses quoted and brief to keep each message on one line,
 * flushing stdout after each.
 */
#include "tools/channel_watch.h"

#include "platform/linux/linux_darwin_notify.h"
#include "platform/linux/linux_distributed_center.h"
#include "platform/linux/linux_plist_variant.h"
#include "platform/linux/linux_system_sound.h"
#include "platform/linux/linux_url_opener.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tw {

namespace {

// Escapes a text for one line of output, so that a notification's line feed stays visible.
std::string quoted(const char* text)
{
    std::string out = "\"";
    // A null text prints as an empty pair of quotes.
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n')
            out += "\\n";
        else if (*c == '"' || *c == '\\')
            out += std::string("\\") + *c;
        else
            out += *c;
    }
    return out + "\"";
}

// A short one-line form of a userInfo value: scalars as they are, containers by their members.
std::string brief(const PlistValue& value)
{
    // Each accessor returns null unless the value is of its kind, so exactly one branch formats a
    // scalar.
    if (const bool* b = value.boolean())
        return *b ? "true" : "false";
    if (const std::int64_t* i = value.integer())
        return std::to_string(*i);
    if (const double* d = value.real())
        return std::to_string(*d);
    if (const std::string* text = value.string())
        return quoted(text->c_str());
    if (const PlistValue::Array* array = value.array()) {
        std::string out = "[";
        for (const auto& item : *array)
            out += (out.size() > 1 ? ", " : "") + brief(item);
        return out + "]";
    }
    if (const PlistValue::Dict* dict = value.dict()) {
        std::string out = "{";
        for (const auto& [key, item] : *dict)
            out += (out.size() > 1 ? ", " : "") + quoted(key.c_str()) + ": " + brief(item);
        return out + "}";
    }
    // Any other kind, such as a date or data, prints as null.
    return "null";
}

void printMessage(sd_bus_message* message)
{
    const char* interface = sd_bus_message_get_interface(message);
    const char* member = sd_bus_message_get_member(message);
    // Messages without an interface or member, such as method returns, are skipped.
    if (!interface || !member)
        return;
    const std::string iface = interface;
    const char* first = nullptr;
    const char* second = nullptr;
    // A center signal carries two strings, then a userInfo that readUserInfo reads from the rest;
    // an empty userInfo is left out of the line.
    if (iface == dbus::kDistributedCenterInterface && sd_bus_message_read(message, "ss", &first, &second) >= 0) {
        std::string line = "command " + quoted(first) + " object " + quoted(second);
        if (auto userInfo = readUserInfo(message); userInfo && !userInfo->empty())
            line += " userInfo " + brief(PlistValue(*userInfo));
        std::printf("%s\n", line.c_str());
    } else if (iface == dbus::kDarwinNotifyInterface && sd_bus_message_read(message, "s", &first) >= 0)
        std::printf("darwin %s\n", quoted(first).c_str());
    else if (iface == dbus::kSystemSoundInterface && sd_bus_message_read(message, "s", &first) >= 0)
        std::printf("sound %s\n", quoted(first).c_str());
    else if (iface == dbus::kUrlOpenerInterface && sd_bus_message_read(message, "s", &first) >= 0)
        std::printf("opened %s\n", quoted(first).c_str());
    else if (iface == "org.freedesktop.Notifications" && std::strcmp(member, "Notify") == 0) {
        const char* app = nullptr;
        std::uint32_t replaces = 0;
        const char* icon = nullptr;
        const char* summary = nullptr;
        const char* body = nullptr;
        // Notify's first five arguments; only the application name and body are printed.
        if (sd_bus_message_read(message, "susss", &app, &replaces, &icon, &summary, &body) >= 0) {
            std::string line = "notification for " + quoted(app) + " " + quoted(body);
            // The actions it offers, as key and title pairs.
            if (sd_bus_message_enter_container(message, 'a', "s") > 0) {
                const char* key = nullptr;
                const char* title = nullptr;
                while (sd_bus_message_read(message, "ss", &key, &title) > 0)
                    line += std::string(" action ") + quoted(key) + "=" + quoted(title);
            }
            std::printf("%s\n", line.c_str());
        }
    } else if (iface == "org.freedesktop.Notifications" && std::strcmp(member, "ActionInvoked") == 0) {
        std::uint32_t id = 0;
        // ActionInvoked carries the notification's id and the key of the action pressed.
        if (sd_bus_message_read(message, "us", &id, &first) >= 0)
            std::printf("action %s pressed on notification %u\n", quoted(first).c_str(), id);
    }
    // Flushing lets a process reading through a pipe see each line at once.
    std::fflush(stdout);
}

} // namespace

// Returns 1 on every path: the loop ends only when the bus fails.
int watchChannel()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    sd_bus* bus = nullptr;
    if (!address || sd_bus_new(&bus) < 0)
        return 1;
    sd_bus_set_address(bus, address);
    // Monitor mode is set before the start, since after BecomeMonitor the connection only receives
    // copies of other peers' messages.
    sd_bus_set_bus_client(bus, 1);
    sd_bus_set_monitor(bus, 1);
    if (sd_bus_start(bus) < 0) {
        sd_bus_unref(bus);
        return 1;
    }
    // Signals on the four interfaces, Notify calls, and ActionInvoked signals.
    const std::string rules[] = {
        std::string("type='signal',interface='") + dbus::kDistributedCenterInterface + "'",
        std::string("type='signal',interface='") + dbus::kDarwinNotifyInterface + "'",
        std::string("type='signal',interface='") + dbus::kSystemSoundInterface + "'",
        std::string("type='signal',interface='") + dbus::kUrlOpenerInterface + "'",
        "type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
        "type='signal',interface='org.freedesktop.Notifications',member='ActionInvoked'",
    };
    sd_bus_message* call = nullptr;
    sd_bus_message_new_method_call(bus, &call, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    sd_bus_message_open_container(call, 'a', "s");
    for (const auto& rule : rules)
        sd_bus_message_append(call, "s", rule.c_str());
    sd_bus_message_close_container(call);
    // The flags argument of BecomeMonitor, 0 here.
    sd_bus_message_append(call, "u", 0u);
    // A timeout of 0 makes sd_bus_call wait for the reply with the default timeout.
    const int sent = sd_bus_call(bus, call, 0, nullptr, nullptr);
    sd_bus_message_unref(call);
    if (sent < 0) {
        sd_bus_unref(bus);
        return 1;
    }
    for (;;) {
        sd_bus_message* message = nullptr;
        // A negative result ends the loop; a message may be handed out whether or not more work is
        // left.
        const int r = sd_bus_process(bus, &message);
        if (r < 0)
            break;
        if (message) {
            printMessage(message);
            sd_bus_message_unref(message);
        }
        // Only when processing found nothing to do does the loop wait, with no time limit.
        if (r == 0 && sd_bus_wait(bus, UINT64_MAX) < 0)
            break;
    }
    sd_bus_unref(bus);
    return 1;
}

} // namespace tw
