// A stand-in desktop notification server on the session bus (DBUS_SESSION_BUS_ADDRESS) for system
// tests and the demo. It owns org.freedesktop.Notifications and prints one JSON line per event:
//   {"event":"ready"}                                   once the name is owned
//   {"event":"Notify","app":...,"body":...,"hints":{...},"id":N,...}   per Notify call
//   {"event":"Played","path":...}                       per announced system sound
//   {"event":"ActionInvoked","id":N,"action":...}         per action pressed (Press, below)
// Events arrive in the order the bus delivered them, so a sound played before a notification is
// printed before it. It answers GetCapabilities with "body", "body-markup" and, unless
// --no-actions, "actions"; its method Press(u id, s action) of org.tidewatch.NotificationPress
// presses an action of a notification it showed, as the user would. Options: --reply ok (default)
// | error | none (never answer), --no-actions.
// Stops on SIGTERM or SIGINT.
#include "platform/linux/linux_notifications.h"
#include "platform/linux/linux_system_sound.h"
#include "support/notify_call.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

namespace {

enum class Reply { Ok, Error, None };

struct Server {
    Reply reply = Reply::Ok;
    bool actions = true;
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, std::vector<std::string>> offered; // action keys by notification id
};

void printLine(const rapidjson::StringBuffer& buffer)
{
    std::fputs(buffer.GetString(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printNotify(const tw::test::NotifyCall& call, std::uint32_t id)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("event"); w.String("Notify");
    w.Key("app"); w.String(call.appName.c_str());
    w.Key("replacesId"); w.Uint(call.replacesId);
    w.Key("icon"); w.String(call.appIcon.c_str());
    w.Key("summary"); w.String(call.summary.c_str());
    w.Key("body"); w.String(call.body.c_str());
    w.Key("actions");
    w.StartArray();
    for (const auto& action : call.actions)
        w.String(action.c_str());
    w.EndArray();
    w.Key("hints");
    w.StartObject();
    for (const auto& [key, value] : call.hints) {
        w.Key(key.c_str());
        if (auto* i = std::get_if<std::int64_t>(&value))
            w.Int64(*i);
        else if (auto* s = std::get_if<std::string>(&value))
            w.String(s->c_str());
        else if (auto* b = std::get_if<bool>(&value))
            w.Bool(*b);
        else
            w.Double(std::get<double>(value));
    }
    w.EndObject();
    w.Key("expire"); w.Int(call.expireTimeout);
    w.Key("id"); w.Uint(id);
    w.EndObject();
    printLine(buffer);
}

int capabilities(sd_bus_message* m, const Server& server)
{
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(m, &reply) < 0)
        return -ENOMEM;
    if (server.actions)
        sd_bus_message_append(reply, "as", 3, "body", "body-markup", tw::dbus::kActionsCapability);
    else
        sd_bus_message_append(reply, "as", 2, "body", "body-markup");
    const int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r;
}

// A press on an action the notification offered: the standard signal, as a desktop sends it.
int press(sd_bus_message* m, const Server& server)
{
    std::uint32_t id = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(m, "us", &id, &action) < 0)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Press takes us");
    const auto found = server.offered.find(id);
    if (found == server.offered.end() || std::find(found->second.begin(), found->second.end(), action) == found->second.end())
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "notification %u offers no action \"%s\"", id, action);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("event"); w.String("ActionInvoked");
    w.Key("id"); w.Uint(id);
    w.Key("action"); w.String(action);
    w.EndObject();
    printLine(buffer);
    sd_bus_emit_signal(sd_bus_message_get_bus(m), tw::dbus::kNotificationsPath, tw::dbus::kNotificationsInterface,
        tw::dbus::kActionInvokedMember, "us", id, action);
    return sd_bus_reply_method_return(m, "");
}

int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto& server = *static_cast<Server*>(userdata);
    if (sd_bus_message_is_method_call(m, tw::dbus::kNotificationsInterface, tw::dbus::kGetCapabilitiesMember))
        return capabilities(m, server);
    if (sd_bus_message_is_method_call(m, tw::dbus::kPressInterface, tw::dbus::kPressMember))
        return press(m, server);
    if (!sd_bus_message_is_method_call(m, tw::dbus::kNotificationsInterface, tw::dbus::kNotifyMember))
        return 0; // not ours: the bus answers with an error
    auto call = tw::test::readNotifyCall(m);
    if (!call)
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Notify takes susssasa{sv}i");
    const std::uint32_t id = server.nextId++;
    printNotify(*call, id);
    // Actions come as key and title pairs.
    for (std::size_t i = 0; i + 1 < call->actions.size(); i += 2)
        server.offered[id].push_back(call->actions[i]);
    switch (server.reply) {
    case Reply::Ok:
        return sd_bus_reply_method_return(m, "u", id);
    case Reply::Error:
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "refused by the stand-in");
    case Reply::None:
        return 1; // handled, never answered
    }
    return 1;
}

int onPlayed(sd_bus_message* m, void*, sd_bus_error*)
{
    const char* path = nullptr;
    if (sd_bus_message_read(m, "s", &path) < 0)
        return 0;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("event"); w.String("Played");
    w.Key("path"); w.String(path);
    w.EndObject();
    printLine(buffer);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Server server;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reply") == 0 && i + 1 < argc) {
            const std::string mode = argv[++i];
            server.reply = mode == "error" ? Reply::Error : mode == "none" ? Reply::None : Reply::Ok;
        } else if (std::strcmp(argv[i], "--no-actions") == 0) {
            server.actions = false;
        } else {
            std::fprintf(stderr, "usage: %s [--reply ok|error|none] [--no-actions]\n", argv[0]);
            return 2;
        }
    }
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) {
        std::fprintf(stderr, "notification_server: DBUS_SESSION_BUS_ADDRESS is not set\n");
        return 1;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

    sd_event* event = nullptr;
    sd_bus* bus = nullptr;
    if (sd_event_default(&event) < 0 || sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr) < 0
        || sd_event_add_signal(event, nullptr, SIGINT, nullptr, nullptr) < 0)
        return 1;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0
        || sd_bus_start(bus) < 0 || sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL) < 0) {
        std::fprintf(stderr, "notification_server: cannot reach the session bus\n");
        return 1;
    }
    if (sd_bus_add_object(bus, nullptr, tw::dbus::kNotificationsPath, onMessage, &server) < 0
        || sd_bus_match_signal(bus, nullptr, nullptr, tw::dbus::kSystemSoundPath, tw::dbus::kSystemSoundInterface, tw::dbus::kPlayedMember,
               onPlayed, nullptr) < 0
        || sd_bus_request_name(bus, tw::dbus::kNotificationsService, 0) < 0) {
        std::fprintf(stderr, "notification_server: cannot own org.freedesktop.Notifications\n");
        return 1;
    }
    std::puts("{\"event\":\"ready\"}");
    std::fflush(stdout);

    const int result = sd_event_loop(event);
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return result < 0 ? 1 : 0;
}
