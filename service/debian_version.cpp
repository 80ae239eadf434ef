#include "service/debian_version.h"

#include <apt-pkg/debversion.h>

namespace tw::service {

int compareDebianVersions(std::string_view a, std::string_view b)
{
    // libapt-pkg's comparison is a pure function of the two texts; it needs no configuration.
    return debVS.DoCmpVersion(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
}

} // namespace tw::service
