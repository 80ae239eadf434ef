// Debian's version ordering, the one dpkg and APT use to decide which version is newer.
#pragma once

#include <string_view>

namespace tw::service {

// Negative when a orders before b, zero when they are equal, positive when a is newer.
int compareDebianVersions(std::string_view a, std::string_view b);

} // namespace tw::service
