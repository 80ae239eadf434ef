/*
 * Resolves the service's base address, the two request-key salts and the host to watch from the
 * settings dictionary. Each falls back to a built-in name when settings is null or the entry is
 * absent, not text, or empty. hostOfURL extracts the host part of an address for the reachability
 * check.
 */
#include "shared/service_endpoint.h"

#include "shared/names.h"
#include "shared/settings_file.h"

namespace tw {

namespace {
std::string textSetting(const PlistValue::Dict* settings, const char* key, const char* fallback)
{
    const PlistValue* value = settings ? valueFor(*settings, key) : nullptr;
    if (value && value->string() && !value->string()->empty())
        return *value->string();
    return fallback;
}
}

std::string serviceBaseURL(const PlistValue::Dict* settings)
{
    std::string url = textSetting(settings, names::kServiceURL, names::kDefaultServiceURL);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    return url;
}

std::string serviceKeySalt1(const PlistValue::Dict* settings)
{
    return textSetting(settings, names::kServiceKeySalt1, names::kDefaultServiceKeySalt1);
}

std::string serviceKeySalt2(const PlistValue::Dict* settings)
{
    return textSetting(settings, names::kServiceKeySalt2, names::kDefaultServiceKeySalt2);
}

std::string watchedHost(const PlistValue::Dict* settings)
{
    const std::string host = textSetting(settings, names::kReachabilityHost, "");
    // An empty host setting counts as absent, and the host is then taken from the resolved base
    // address.
    return host.empty() ? hostOfURL(serviceBaseURL(settings)) : host;
}

std::string hostOfURL(const std::string& url)
{
    auto start = url.find("://");
    if (start == std::string::npos)
        return {};
    start += 3;
    auto end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1);
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
    }
    if (auto colon = authority.find(':'); colon != std::string::npos)
        authority.erase(colon);
    return authority;
}

} // namespace tw
