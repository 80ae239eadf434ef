#include "shared/check_status.h"

#include "shared/names.h"
#include "shared/settings_file.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace tw {

namespace {
constexpr double kLatestStoredTime = 4e9; // about the year 2128

const PlistValue* find(const PlistValue::Dict& dict, const char* key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &it->second;
}

bool isHttpStatusCode(std::string_view code)
{
    constexpr std::string_view prefix = "http ";
    if (code.size() != prefix.size() + 3 || code.substr(0, prefix.size()) != prefix)
        return false;
    for (char c : code.substr(prefix.size())) {
        if (c < '0' || c > '9')
            return false;
    }
    return code[prefix.size()] >= '1' && code[prefix.size()] <= '5';
}
} // namespace

std::string httpStatusCode(long status)
{
    return "http " + std::to_string(status);
}

std::optional<double> storedTime(const PlistValue* value)
{
    if (!value || !(value->isString() || value->isInteger() || value->isReal()))
        return std::nullopt;
    const auto seconds = settings::realValue(value);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kLatestStoredTime)
        return std::nullopt;
    // A text must be a number and nothing else: "12 days" is not a time.
    if (const std::string* text = value->string()) {
        if (text->empty() || text->find_first_not_of("0123456789.") != std::string::npos)
            return std::nullopt;
    }
    return seconds;
}

std::optional<std::int32_t> storedCount(const PlistValue* value)
{
    const std::int64_t* count = value ? value->integer() : nullptr;
    if (!count || *count < 0 || *count > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*count);
}

std::optional<std::string> storedResult(const PlistValue* value)
{
    const std::string* code = value ? value->string() : nullptr;
    if (!code)
        return std::nullopt;
    using namespace resultCodes;
    for (const char* known : { kOk, kOffline, kTimedOut, kRefused, kCertificate, kBadAnswer, kFailed, kRepositoriesUnreadable }) {
        if (*code == known)
            return *code;
    }
    if (isHttpStatusCode(*code))
        return *code;
    return std::nullopt;
}

CheckStatus readCheckStatus(const PlistValue::Dict& settings)
{
    CheckStatus status;
    status.lastUpdate = storedTime(find(settings, names::kLastUpdate));
    status.nextUpdate = storedTime(find(settings, names::kNextUpdate));
    status.lastAttempt = storedTime(find(settings, names::kLastAttempt));
    status.lastResult = storedResult(find(settings, names::kLastResult));
    status.failingSince = storedTime(find(settings, names::kFailingSince));
    const auto requested = storedCount(find(settings, names::kRequestedRepositoryCount));
    const auto unreadable = storedCount(find(settings, names::kUnreadableRepositoryCount));
    if (requested && unreadable && *unreadable <= *requested) {
        status.requestedRepositories = requested;
        status.unreadableRepositories = unreadable;
        if (const PlistValue* addresses = find(settings, names::kUnreadableRepositories); addresses && addresses->array()) {
            for (const PlistValue& address : *addresses->array()) {
                if (address.string())
                    status.unreadableAddresses.push_back(*address.string());
            }
        }
    }
    return status;
}

std::string unreadableRepositoriesText(std::int32_t unreadable, std::int32_t requested)
{
    return std::to_string(unreadable) + " of " + std::to_string(requested) + (requested == 1 ? " repository" : " repositories")
        + " could not be read";
}

} // namespace tw
