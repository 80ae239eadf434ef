// Watches the session bus as a monitor: every command and post of the distributed center, every
// Darwin notification, every announced sound, and every Notify call the daemon makes.
#pragma once

namespace tw {

// Prints one line per event until killed; non-zero when the bus cannot be watched.
int watchChannel();

} // namespace tw
