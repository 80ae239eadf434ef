// The status rows: last and next check, the last attempt's outcome, and the pane's version.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_names.h"
#include "bundle/short_date_time.h"
#include "shared/check_status.h"
#include "shared/names.h"
#include "shared/notice_answers.h"
#include "shared/settings_file.h"
#include "shared/time_stamp.h"

#include <string_view>

namespace tw {

namespace {

constexpr const char* kDisabled = "Disabled";

// Read afresh on every draw: the daemon writes these times. A key that is absent, or holds
// something that is no time (a date object, a word, NaN), reads "Disabled".
std::string storedTimeText(const settings::Dict& dict, const char* key)
{
    std::optional<double> moment = storedTime(valueFor(dict, key));
    std::optional<std::string> text = moment ? shortDateTimeText(*moment) : std::nullopt;
    return text.value_or(kDisabled);
}

constexpr const char* kNoAttemptYet = "None yet";

// Why the checks fail, in words, from the daemon's result code.
std::string failureInWords(const std::optional<std::string>& code)
{
    using namespace resultCodes;
    if (!code)
        return "the check did not finish";
    const std::string_view c = *code;
    if (c == kOffline)
        return "no network connection";
    if (c == kTimedOut)
        return "the service did not answer";
    if (c == kRefused)
        return "the service refused the connection";
    if (c == kCertificate)
        return "the service's certificate is not trusted";
    if (c == kBadAnswer)
        return "the service's answer could not be read";
    if (c.starts_with("http "))
        return "the service answered with error " + std::string(c.substr(5));
    return "the connection failed";
}

// "none of the 3 repositories could be read", or without the number when the file does not say.
std::string noneReadInWords(const CheckStatus& status)
{
    if (!status.requestedRepositories || *status.requestedRepositories == 0)
        return "none of the repositories could be read";
    if (*status.requestedRepositories == 1)
        return "the repository could not be read";
    return "none of the " + std::to_string(*status.requestedRepositories) + " repositories could be read";
}

// "Checked <when>" after a success, with "; 2 of 25 repositories could not be read" when some could
// not; "Failing since <when>: <why>" while checks fail; "None yet" before the first attempt. Values
// of the wrong type or out of range count as absent.
std::string attemptText(const settings::Dict& dict)
{
    const CheckStatus status = readCheckStatus(dict);
    if (!status.lastAttempt)
        return kNoAttemptYet;
    auto when = [](double moment) { return shortDateTimeText(moment).value_or("?"); };
    if (status.lastResult == resultCodes::kOk) {
        std::string text = "Checked " + when(*status.lastAttempt);
        if (status.unreadableRepositories.value_or(0) > 0)
            text += "; " + unreadableRepositoriesText(*status.unreadableRepositories, *status.requestedRepositories);
        return text;
    }
    const std::string why = status.lastResult == resultCodes::kRepositoriesUnreadable ? noneReadInWords(status) : failureInWords(status.lastResult);
    return "Failing since " + when(status.failingSince.value_or(*status.lastAttempt)) + ": " + why;
}

} // namespace

// The last attempt, then what the user must know about the settings file itself.
std::string tidewatchController::lastAttemptForSpecifier(PSSpecifier&)
{
    std::string text = attemptText(pane_settings::current(m_settings));
    if (std::string notice = pane_settings::fileNotice(m_services, m_settings); !notice.empty())
        text += ". " + notice;
    return text;
}

std::string tidewatchController::lastUpdateForSpecifier(PSSpecifier&)
{
    return storedTimeText(pane_settings::current(m_settings), names::kLastUpdate);
}

std::string tidewatchController::nextUpdateForSpecifier(PSSpecifier&)
{
    return storedTimeText(pane_settings::current(m_settings), names::kNextUpdate);
}

// Read afresh on every draw: "Until <when>" while a hold is in force, "None" once it has passed.
std::string tidewatchController::reminderForSpecifier(PSSpecifier&)
{
    const std::optional<double> end = m_services.clock ? reminderEnd(pane_settings::current(m_settings), m_services.clock->now()) : std::nullopt;
    const std::optional<std::string> when = end ? shortDateTimeText(*end) : std::nullopt;
    return when ? "Until " + *when : "None";
}

std::string tidewatchController::valueForSpecifier(PSSpecifier&)
{
    return bundle_names::kVersion;
}

} // namespace tw
