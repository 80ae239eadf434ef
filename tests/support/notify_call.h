// One org.freedesktop.Notifications.Notify call as a notification server receives it, for the
// stand-in server program and the tests that play the server themselves.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::test {

// Decoded arguments of one Notify call, in the order of the signature "susssasa{sv}i";
// readNotifyCall fills every member from one message.
struct NotifyCall {
    using Hint = std::variant<std::int64_t, std::string, bool, double>;
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string appIcon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, Hint> hints; // hints of other kinds are left out
    std::map<std::string, char> hintTypes; // D-Bus type of each hint, such as 'i' or 's'
    std::int32_t expireTimeout = 0;
};

namespace detail {

// Reads the value of one hint entry, with the cursor just past its key, and leaves the cursor
// after the variant. A false return makes readNotifyCall reject the whole call.
inline bool readHintValue(sd_bus_message* m, NotifyCall& call, const std::string& key)
{
    char type = 0;
    const char* contents = nullptr;
    // peek_type returns 0 at the end of the entry, so a key with no value fails here, just as a
    // value that is not a variant does.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents)
        return false;
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0)
        return false;
    const char kind = contents[0];
    // contents is the variant's own signature. One character means a basic type. Anything longer,
    // such as "as", is recorded with type 0 and gets no entry in hints.
    call.hintTypes[key] = contents[1] ? 0 : kind;
    bool ok = true;
    if (contents[1] == 0) {
        switch (kind) {
        // Integers of every width are widened to int64_t, so a 'u' of 4294967295 keeps its value
        // and Hint needs only one integer alternative.
        case 'i': { std::int32_t v; ok = sd_bus_message_read_basic(m, 'i', &v) > 0; call.hints[key] = std::int64_t { v }; break; }
        case 'u': { std::uint32_t v; ok = sd_bus_message_read_basic(m, 'u', &v) > 0; call.hints[key] = std::int64_t { v }; break; }
        case 'x': { std::int64_t v; ok = sd_bus_message_read_basic(m, 'x', &v) > 0; call.hints[key] = v; break; }
        case 'y': { std::uint8_t v; ok = sd_bus_message_read_basic(m, 'y', &v) > 0; call.hints[key] = std::int64_t { v }; break; }
        // sd-bus reads a D-Bus boolean into an int, which is turned into bool here.
        case 'b': { int v; ok = sd_bus_message_read_basic(m, 'b', &v) > 0; call.hints[key] = v != 0; break; }
        case 'd': { double v; ok = sd_bus_message_read_basic(m, 'd', &v) > 0; call.hints[key] = v; break; }
        // The string points into the message, so it is copied before the message moves on. A
        // failed read stores no hint.
        case 's': { const char* v; ok = sd_bus_message_read_basic(m, 's', &v) > 0; if (ok) call.hints[key] = std::string(v); break; }
        // Other basic types, such as object paths, are skipped: their type letter is in hintTypes,
        // but there is no value in hints.
        default: ok = sd_bus_message_skip(m, contents) >= 0; break;
        }
    } else {
        ok = sd_bus_message_skip(m, contents) >= 0;
    }
    // The variant is left even after a skip, so the exit of the dict entry in readNotifyCall finds
    // the cursor at that entry's end.
    return ok && sd_bus_message_exit_container(m) >= 0;
}

} // namespace detail

// Reads the arguments of a Notify call; nullopt when the message does not have its signature.
inline std::optional<NotifyCall> readNotifyCall(sd_bus_message* m)
{
    // With the whole signature checked first, the reads below can use fixed type strings. A
    // message with extra or missing arguments is refused here.
    if (!sd_bus_message_has_signature(m, "susssasa{sv}i"))
        return std::nullopt;
    NotifyCall call;
    const char *app, *icon, *summary, *body;
    // These pointers point into the message and are copied into call just below.
    if (sd_bus_message_read(m, "susss", &app, &call.replacesId, &icon, &summary, &body) < 0)
        return std::nullopt;
    call.appName = app;
    call.appIcon = icon;
    call.summary = summary;
    call.body = body;
    char** actions = nullptr;
    // read_strv allocates the array and each string, so each string is freed after it is copied,
    // and then the array.
    if (sd_bus_message_read_strv(m, &actions) < 0)
        return std::nullopt;
    for (char** a = actions; a && *a; ++a) {
        call.actions.emplace_back(*a);
        free(*a);
    }
    free(actions);
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0)
        return std::nullopt;
    // enter_container returns 0 at the end of the array, which ends the loop; an empty hints
    // dictionary leaves both maps empty.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        // A key that comes twice overwrites the earlier value in both maps.
        if (sd_bus_message_read_basic(m, 's', &key) <= 0 || !detail::readHintValue(m, call, key))
            return std::nullopt;
        if (sd_bus_message_exit_container(m) < 0)
            return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_read(m, "i", &call.expireTimeout) < 0)
        return std::nullopt;
    return call;
}

} // namespace tw::test
