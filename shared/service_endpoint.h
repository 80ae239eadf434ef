// Where the update-check service is, and the salts of its request key: settings with built-in
// defaults, so that another service can stand in without a new build.
#pragma once

#include "platform/plist_value.h"

#include <string>

namespace tw {

std::string serviceBaseURL(const PlistValue::Dict* settings);
std::string serviceKeySalt1(const PlistValue::Dict* settings);
std::string serviceKeySalt2(const PlistValue::Dict* settings);
// The host the reachability monitor watches: the setting, else the service's host.
std::string watchedHost(const PlistValue::Dict* settings);
// "host" of "scheme://[user@]host[:port]/...", brackets of an IPv6 literal removed; empty when none.
std::string hostOfURL(const std::string& url);

} // namespace tw
