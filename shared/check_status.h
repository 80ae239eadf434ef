// The outcome of the daemon's exchanges with the update-check service, as the settings file keeps
// it for the pane and the command-line tool. The daemon writes these keys; readers treat a value of
// the wrong type or out of range as absent.
#pragma once

#include "platform/plist_value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw {

// Short, stable result codes. An HTTP status that is not 2xx is "http " and the number.
namespace resultCodes {
inline constexpr const char* kOk = "ok";
inline constexpr const char* kOffline = "offline";
inline constexpr const char* kTimedOut = "timed out";
inline constexpr const char* kRefused = "refused";
inline constexpr const char* kCertificate = "certificate";
inline constexpr const char* kBadAnswer = "bad answer";
// A transport failure of no other kind (a reset connection, a failed TLS handshake).
inline constexpr const char* kFailed = "failed";
// The service answered, but could read none of the repositories the check named.
inline constexpr const char* kRepositoriesUnreadable = "repositories unreadable";
} // namespace resultCodes

std::string httpStatusCode(long status);

// Stored counts: an integer number from 0 to 2^31 - 1.
std::optional<std::int32_t> storedCount(const PlistValue* value);
// Stored result: text holding one of the codes above.
std::optional<std::string> storedResult(const PlistValue* value);

struct CheckStatus {
    std::optional<double> lastUpdate;   // the last processed answer
    std::optional<double> nextUpdate;   // the next periodic check
    std::optional<double> lastAttempt;  // the last exchange, whatever its outcome
    std::optional<std::string> lastResult;
    std::optional<double> failingSince; // absent while the last exchange succeeded
    // What the last answer said of the check's repositories; absent when it said nothing. Both
    // counts or neither, the unreadable ones no more than those asked about.
    std::optional<std::int32_t> requestedRepositories;
    std::optional<std::int32_t> unreadableRepositories;
    std::vector<std::string> unreadableAddresses; // the URLs of the unreadable ones, as sent
};

CheckStatus readCheckStatus(const PlistValue::Dict& settings);

// "2 of 25 repositories could not be read"
std::string unreadableRepositoriesText(std::int32_t unreadable, std::int32_t requested);

} // namespace tw
