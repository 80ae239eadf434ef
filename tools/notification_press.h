// Presses an action of a desktop notification as the user would, for scripts: the notification
// server that owns the name is asked to press it, and announces the press as its ActionInvoked
// signal. Only a server that offers this (the stand-in of the tests and the demo) can.
#pragma once

#include <cstdint>
#include <string>

namespace tw {

// Zero once the server has pressed it; non-zero, with a message, otherwise.
int pressNotificationAction(std::uint32_t notificationId, const std::string& action);

} // namespace tw
