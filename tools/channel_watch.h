// Watches the session bus as a monitor: every command and post of the distributed center, every
// Darwin notification, every announced sound, every Notify call the daemon makes with the actions
// it offers, and every action pressed.
#pragma once

namespace tw {

// Prints one line per event until killed; non-zero when the bus cannot be watched.
int watchChannel();

} // namespace tw
