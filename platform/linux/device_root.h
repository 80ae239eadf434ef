// Every absolute path of the device lives under the simulated device's root directory.
#pragma once

#include <string>

namespace tw {

// TIDEWATCH_DEVICE_ROOT, or "/" when unset or empty; without a trailing slash except for "/".
std::string deviceRoot();
// The host path of a device path: "/var/lib/dpkg/status" under root "/tmp/dev" is
// "/tmp/dev/var/lib/dpkg/status".
std::string hostPath(const std::string& devicePath);

} // namespace tw
