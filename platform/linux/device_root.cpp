/*
 * Reads the root from the environment on every call and places device paths beneath it.
 */
#include "platform/linux/device_root.h"

#include <cstdlib>

namespace tw {

std::string deviceRoot()
{
    const char* root = std::getenv("TIDEWATCH_DEVICE_ROOT");
    std::string result = root && *root ? root : "/";
    // Trimmed so that "/tmp/dev/" joins as "/tmp/dev/etc", not "/tmp/dev//etc".
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

std::string hostPath(const std::string& devicePath)
{
    const std::string root = deviceRoot();
    if (root == "/")
        return devicePath;
    // An empty or relative path gets a separator: "etc" under "/tmp/dev" gives "/tmp/dev/etc".
    return devicePath.empty() || devicePath.front() != '/' ? root + "/" + devicePath : root + devicePath;
}

} // namespace tw
