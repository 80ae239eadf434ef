// One update check: inventory and repositories to the service as a keyed gzip request.
#include "daemon/auto_updater.h"

#include "daemon/answer_reader.h"
#include "daemon/check_request.h"
#include "shared/check_status.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/system_version.h"

namespace tw {

void autoUpdater::retrieveUpdates()
{
    startCheck(nullptr);
}

void autoUpdater::startCheck(const std::optional<PlistValue::Dict>* settingsReadNow)
{
    invalidateUpdateTimer();
    if (!m_internetReachable) {
        // A periodic check waits for connectivity; a manual one is dropped.
        if (m_mRefresh == 0)
            m_updateDelayed = true;
        m_log.checkNotStarted(m_mRefresh == 0 ? "offline, waits for the connection" : "offline");
        return;
    }
    // One check at a time: a trigger while one is in flight joins it. A manual trigger has already
    // marked it manual, and the answer re-arms the schedule.
    if (m_checkInFlight) {
        m_log.checkNotStarted("joins the check already running");
        return;
    }

    std::optional<PlistValue::Dict> readHere;
    if (!settingsReadNow)
        readHere = settings::read(*m_platform.files, names::kSettingsPath);
    const std::optional<PlistValue::Dict>& settings = settingsReadNow ? *settingsReadNow : readHere;
    CheckRequest prepared = prepareCheckRequest(*m_platform.files, settings ? &*settings : nullptr, m_helpImprove);
    const auto body = prepared.json ? gzipDeflate(*prepared.json) : std::nullopt;
    if (!body) {
        m_log.checkNotStarted("no request could be made");
        if (m_enabled)
            startUpdateTimer();
        m_mRefresh = 0;
        return;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(prepared.url);
    request.body = *body;
    m_sentRepositories = std::move(prepared.repositories);
    m_sentPackages = std::move(prepared.packageIdentifiers);
    m_log.checkStarted(m_sentPackages, m_sentRepositories);

    // This check supersedes a pending retry; a failure arms a new one.
    if (m_retryTimer) {
        m_retryTimer->invalidate();
        m_retryTimer.reset();
    }
    if (!m_platform.http) {
        exchangeFailed(resultCodes::kFailed);
        return;
    }
    m_checkInFlight = true;
    const std::string version = m_platform.device ? m_platform.device->systemVersion() : std::string();
    if (versionIsBelow(version, "7.0")) {
        synchronousRequest(std::move(request));
        return;
    }
    std::weak_ptr<bool> alive = m_alive;
    m_platform.http->send(std::move(request), kMaxAnswerBytes, [this, alive](HttpOutcome outcome) {
        if (alive.lock())
            exchangeFinished(std::move(outcome));
    });
}

// The legacy transport announces the JSON body; the current one sends no content type.
void autoUpdater::synchronousRequest(HttpRequest request)
{
    request.headers.emplace_back("Content-Type", "application/json");
    std::weak_ptr<bool> alive = m_alive;
    m_platform.http->send(std::move(request), kMaxAnswerBytes, [this, alive](HttpOutcome outcome) {
        if (alive.lock())
            exchangeFinished(std::move(outcome));
    });
}

namespace {
const char* transportFailureCode(HttpFailure failure)
{
    switch (failure) {
    case HttpFailure::Offline:
        return resultCodes::kOffline;
    case HttpFailure::TimedOut:
        return resultCodes::kTimedOut;
    case HttpFailure::Refused:
        return resultCodes::kRefused;
    case HttpFailure::Certificate:
        return resultCodes::kCertificate;
    case HttpFailure::TooLarge:
        return resultCodes::kBadAnswer;
    case HttpFailure::None:
    case HttpFailure::Other:
        break;
    }
    return resultCodes::kFailed;
}
} // namespace

// Only a complete 2xx answer within the limits counts as an answer; anything else is retried, so an
// outage is never recorded as a successful check.
void autoUpdater::exchangeFinished(HttpOutcome outcome)
{
    m_checkInFlight = false;
    std::optional<PlistValue::Dict> answer;
    std::string failure;
    if (!outcome.body)
        failure = transportFailureCode(outcome.failure);
    else if (outcome.status < 200 || outcome.status > 299)
        failure = httpStatusCode(outcome.status);
    else if (!(answer = readAnswer(*outcome.body)))
        failure = resultCodes::kBadAnswer;
    if (!answer) {
        exchangeFailed(failure);
        return;
    }
    uploadFinished(*answer);
}

} // namespace tw
