#include "platform/linux/linux_device.h"

#include "platform/linux/linux_bus.h"
#include "shared/property_list.h"

#include <sys/utsname.h>

namespace tw {

namespace {
// A system version file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxSystemVersionBytes = 64 * 1024;
} // namespace

std::string LinuxDevice::systemVersion()
{
    auto dict = readDictionaryFile(m_files, kSystemVersionPlistPath, kMaxSystemVersionBytes);
    if (dict) {
        auto it = dict->find(kProductVersionKey);
        if (it != dict->end() && it->second.string() && !it->second.string()->empty())
            return *it->second.string();
    }
    return kDefaultSystemVersion;
}

std::string LinuxDevice::model()
{
    utsname name {};
    if (uname(&name) != 0)
        return {};
    return name.machine;
}

bool LinuxSpringBoard::serverPortUp()
{
    return m_bus.isUp();
}

} // namespace tw
