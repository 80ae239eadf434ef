/*
 * Implements the recording fakes for power events, reachability, HTTP, notification services and
 * system sounds. Each keeps what was asked in public members for the test to inspect, while the
 * test drives the outcomes: answer and fail complete HTTP requests, report feeds reachability
 * callbacks, and press and completePending release notification callbacks. HTTP and notification
 * callbacks are posted to the run loop, so they run only when the test steps it. Reachability
 * callbacks and sound bookkeeping happen at once.
 */
#include "platform/fake/fake_services.h"

#include <algorithm>

namespace tw {

bool FakePowerManagement::schedulePowerEvent(double date, const std::string& scheduledBy, const std::string& eventType)
{
    // A refusal records nothing.
    if (m_refuseSchedule)
        return false;
    m_events.push_back({ date, scheduledBy, eventType });
    return true;
}

std::optional<std::vector<PowerEvent>> FakePowerManagement::scheduledPowerEvents()
{
    // Always returns a list, empty when nothing is scheduled, and never nullopt.
    return m_events;
}

void FakePowerManagement::cancelPowerEvent(double time, const std::string& scheduledBy, const std::string& eventType)
{
    ++m_cancelCalls;
    // Removes every event matching all three values, and an event with no time never matches. The
    // counter grows even when nothing is removed.
    std::erase_if(m_events, [&](const PowerEvent& e) {
        return e.time && *e.time == time && e.scheduledBy == scheduledBy && e.eventType == eventType;
    });
}

std::unique_ptr<ReachabilityMonitor> FakeReachability::monitorForHost(const std::string& host)
{
    // The host is recorded even when creation is made to fail.
    m_lastHost = host;
    if (m_failCreate)
        return nullptr;
    auto monitor = std::make_unique<FakeReachabilityMonitor>(*this);
    // Only the latest monitor is tracked, so an older one still alive gets no reports.
    m_monitor = monitor.get();
    return monitor;
}

FakeReachabilityMonitor::~FakeReachabilityMonitor()
{
    // The owner's pointer is cleared only if it still points here, so destroying an older monitor
    // leaves a newer one reachable.
    if (m_owner.m_monitor == this)
        m_owner.m_monitor = nullptr;
}

void FakeReachability::report(Path path)
{
    // Reports made before start(), or with no live monitor, are dropped.
    if (!m_monitor || !m_monitor->m_started)
        return;
    // None is never reachable. Cellular is reachable only with the WWAN flag, which starts true.
    const bool reachable = path == Path::WiFi || (path == Path::Cellular && m_monitor->m_reachableOnWWAN);
    auto& callback = reachable ? m_monitor->m_reachable : m_monitor->m_unreachable;
    if (callback)
        callback();
}

bool FakeReachability::reachableOnWWAN() const
{
    return m_monitor && m_monitor->m_reachableOnWWAN;
}

void FakeHttp::send(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    // m_sent keeps every request ever sent, while m_pending loses each one as it completes.
    m_sent.push_back(request);
    m_pending.push_back({ std::move(request), maxBodyBytes, std::move(completion) });
}

void FakeHttp::answer(long status, std::string body)
{
    if (m_pending.empty())
        return;
    Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    HttpOutcome outcome;
    outcome.status = status;
    // The limit is inclusive: with a limit of 10, a 10-byte body arrives, while an 11-byte one
    // fails as TooLarge with no body but with the status still set.
    if (body.size() <= pending.maxBodyBytes) {
        outcome.body = std::move(body);
        outcome.failure = HttpFailure::None;
    } else
        outcome.failure = HttpFailure::TooLarge;
    m_loop.post([completion = std::move(pending.completion), outcome = std::move(outcome)]() mutable {
        completion(std::move(outcome));
    });
}

void FakeHttp::fail(HttpFailure failure)
{
    if (m_pending.empty())
        return;
    Pending pending = std::move(m_pending.front());
    m_pending.pop_front();
    HttpOutcome outcome;
    outcome.failure = failure;
    m_loop.post([completion = std::move(pending.completion), outcome] { completion(outcome); });
}

namespace {
class FakeHandle final : public FrameworkHandle {
public:
    // Counts live handles, so a test can check that each framework opened was released.
    explicit FakeHandle(int& open) : m_open(open) { ++m_open; }
    ~FakeHandle() override { --m_open; }

private:
    int& m_open;
};
}

std::unique_ptr<FrameworkHandle> FakeNotificationServices::openUIKit()
{
    return m_hasUIKit ? std::make_unique<FakeHandle>(m_openHandles) : nullptr;
}

std::unique_ptr<FrameworkHandle> FakeNotificationServices::openUserNotificationServices()
{
    return m_hasUserNotificationServices ? std::make_unique<FakeHandle>(m_openHandles) : nullptr;
}

bool FakeNotificationServices::scheduleLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier)
{
    if (!m_hasClasses)
        return false;
    // The path string records which scheduling route was used.
    m_scheduled.push_back({ "SpringBoard", notification, bundleIdentifier });
    return true;
}

bool FakeNotificationServices::addScheduledLocalNotification(const LocalNotification& notification,
    const std::string& bundleIdentifier, std::function<void()> completion)
{
    if (!m_hasClasses)
        return false;
    m_scheduled.push_back({ "Scheduler", notification, bundleIdentifier });
    // Held completions wait in m_heldCompletions until completePending posts them, in the order
    // they were held.
    if (m_completeAtOnce)
        m_loop.post(std::move(completion));
    else
        m_heldCompletions.push_back(std::move(completion));
    return true;
}

void FakeNotificationServices::press(std::uint64_t tag, const std::string& action)
{
    for (const auto& scheduled : m_scheduled) {
        if (scheduled.notification.tag != tag)
            continue;
        for (const auto& offered : scheduled.notification.actions) {
            // Only the first scheduled notification with this tag that offers the action is
            // pressed. Without a handler, nothing is posted.
            if (offered.identifier == action && m_actionHandler) {
                m_loop.post([handler = m_actionHandler, tag, action] { handler(tag, action); });
                return;
            }
        }
    }
}

void FakeNotificationServices::completePending()
{
    for (auto& completion : m_heldCompletions)
        m_loop.post(std::move(completion));
    m_heldCompletions.clear();
}

SystemSoundID FakeSystemSound::createSystemSound(const std::string& path)
{
    m_created.push_back(path);
    // Unreadable paths get 0 and no id.
    if (!m_readablePaths.count(path))
        return 0;
    // Ids are 1-based positions in m_idPaths, so the same path created twice gets two ids.
    m_idPaths.push_back(path);
    return static_cast<SystemSoundID>(m_idPaths.size()); // 1, 2, ...: never the vibration id
}

void FakeSystemSound::playSystemSound(SystemSoundID sound)
{
    m_played.push_back(sound);
    // An id not made here, other than vibrate, is recorded in m_played but adds no path.
    if (sound == kSystemSoundVibrate)
        m_playedPaths.push_back("vibrate");
    else if (sound >= 1 && sound <= m_idPaths.size())
        m_playedPaths.push_back(m_idPaths[sound - 1]);
}

} // namespace tw
