/*
 * Turns the settings dictionary's update-check keys into a CheckStatus, and formats the texts
 * those keys hold or show. Each value passes through a typed reader (storedTime, storedCount,
 * storedResult) that yields nothing for a missing, mistyped or out-of-range value, so a damaged
 * file leaves fields empty rather than failing.
 */
#include "shared/check_status.h"

#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

#include <limits>
#include <string_view>

namespace tw {

namespace {

bool isHttpStatusCode(std::string_view code)
{
    constexpr std::string_view prefix = "http ";
    // Exactly "http " and three digits, the first from 1 to 5: "http 404" passes, while "http 99",
    // "http 4040" and "http 600" fail.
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

std::optional<std::int32_t> storedCount(const PlistValue* value)
{
    const std::int64_t* count = value ? value->integer() : nullptr;
    // Negatives and anything above 2^31 - 1 (2147483648, say) give nothing rather than a wrapped
    // count.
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
    // A stored text is kept only when it matches a known code exactly; any other text counts as no
    // result.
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
    status.lastUpdate = storedTime(valueFor(settings, names::kLastUpdate));
    status.nextUpdate = storedTime(valueFor(settings, names::kNextUpdate));
    status.lastAttempt = storedTime(valueFor(settings, names::kLastAttempt));
    status.lastResult = storedResult(valueFor(settings, names::kLastResult));
    status.failingSince = storedTime(valueFor(settings, names::kFailingSince));
    const auto requested = storedCount(valueFor(settings, names::kRequestedRepositoryCount));
    const auto unreadable = storedCount(valueFor(settings, names::kUnreadableRepositoryCount));
    // The two counts are kept only together and consistent: requested 2 with unreadable 3 leaves
    // both counts and the address list empty.
    if (requested && unreadable && *unreadable <= *requested) {
        status.requestedRepositories = requested;
        status.unreadableRepositories = unreadable;
        if (const PlistValue* addresses = valueFor(settings, names::kUnreadableRepositories); addresses && addresses->array()) {
            for (const PlistValue& address : *addresses->array()) {
                // Array items that are not text are skipped.
                if (address.string())
                    status.unreadableAddresses.push_back(*address.string());
            }
        }
    }
    return status;
}

std::string unreadableRepositoriesText(std::int32_t unreadable, std::int32_t requested)
{
    // Only a requested count of exactly 1 takes the singular, so (0, 1) gives "0 of 1 repository
    // could not be read".
    return std::to_string(unreadable) + " of " + std::to_string(requested) + (requested == 1 ? " repository" : " repositories")
        + " could not be read";
}

} // namespace tw
