// `tidewatchctl status`: what the daemon last did and will do next, from the settings file.
#pragma once

namespace tw {

// Prints the report to stdout, for people or (json) for scripts. 0, or 1 when no settings file reads.
int printStatus(bool json);

} // namespace tw
