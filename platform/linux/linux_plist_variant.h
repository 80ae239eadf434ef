// userInfo dictionaries as D-Bus a{sv}: string "s", bool "b", integer "x", real "d", data "ay",
// array "av", dictionary "a{sv}"; a date travels as "d" seconds since the reference date.
#pragma once

#include "platform/plist_value.h"

#include <optional>

typedef struct sd_bus_message sd_bus_message;

namespace tw {

// Appends the dictionary as a{sv}; anything but a dictionary goes as an empty a{sv}. Null members
// are left out. False, with the message unusable, when a text holds a zero byte or is not UTF-8,
// or the nesting is deeper than D-Bus carries.
bool appendUserInfo(sd_bus_message* message, const PlistValue& userInfo);

// Reads an a{sv} at the message's position. Values of other D-Bus types are taken as the nearest
// kind (every integer type as an integer, object paths and signatures as text, other arrays as
// arrays); what has no such kind (file descriptors, structures, dictionaries with non-text keys)
// is left out. nullopt when the message cannot be read.
std::optional<PlistValue::Dict> readUserInfo(sd_bus_message* message);

} // namespace tw
