// The update notification, shown as Cydia's own, and the companion's commands that serve it.
#include "daemon/auto_updater.h"

#include "daemon/notice_actions.h"
#include "daemon/update_names.h"
#include "shared/check_status.h"
#include "shared/package_database.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "shared/settings_file.h"
#include "shared/short_date.h"
#include "shared/system_version.h"
#include "shared/time_stamp.h"

namespace tw {

namespace {

constexpr const char* kOneUpdateText = "1 new update available.\nOpen Cydia to update.";
constexpr const char* kUpdatesTextAfterCount = " new updates available.\nOpen Cydia to update.";
constexpr const char* kNoUpdatesText = "No new updates found.";
constexpr const char* kStaleTextBeforeDate = "Could not check for updates since ";
constexpr std::size_t kMaxInfoPlistBytes = 1 << 20;

// One request to the notification scheduler, waiting for its completion or the time limit,
// whichever comes first. Both run on the loop; the continuation runs once.
struct SchedulerWait {
    std::unique_ptr<FrameworkHandle> uiKit; // open until the wait is over
    std::function<void()> then;
    std::weak_ptr<bool> alive; // the daemon may be gone when a late event arrives
    std::weak_ptr<Timer> timeLimit;
    bool finished = false;

    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto timer = timeLimit.lock())
            timer->invalidate();
        uiKit.reset();
        auto next = std::move(then);
        if (next && !alive.expired())
            next();
    }
};

} // namespace

// The package database's names of the updates the notice shows, read when it is shown.
std::map<std::string, std::string> autoUpdater::shownDisplayNames(const std::vector<NamedUpdate>& updates) const
{
    if (!m_platform.files)
        return {};
    std::set<std::string> shown;
    for (std::size_t i = 0; i < updates.size() && i < kUpdatesNamedInNotice; ++i)
        shown.insert(updates[i].identifier);
    return displayNamesOf(readPackageDatabaseText(*m_platform.files), shown);
}

std::vector<NamedUpdate> autoUpdater::noticedUpdates() const
{
    std::vector<NamedUpdate> noticed;
    for (const auto& update : m_namedUpdates) {
        if (!m_skippedNamed.count(update.identifier))
            noticed.push_back(update);
    }
    return noticed;
}

std::int32_t autoUpdater::noticeCount() const
{
    if (m_markSkipped || m_updateCount < 1)
        return m_updateCount;
    return std::max<std::int32_t>(0, m_updateCount - static_cast<std::int32_t>(m_skippedNamed.size()));
}

void autoUpdater::showNotification(std::function<void()> then)
{
    m_openCydia = true;
    const std::int32_t count = noticeCount();
    std::string text = count == 1 ? std::string(kOneUpdateText) : std::to_string(count) + kUpdatesTextAfterCount;
    // Where the answer named its updates, a third line names them too.
    const std::vector<NamedUpdate> noticed = noticedUpdates();
    const std::vector<NamedUpdate>& shown = m_markSkipped ? m_namedUpdates : noticed;
    if (!shown.empty())
        text += "\n" + namedUpdatesLine(shown, shownDisplayNames(shown), count, m_markSkipped ? m_skippedNamed : std::set<std::string> {});
    // The notice's actions answer for the updates it tells of that are not skipped.
    NoticeActions actions;
    actions.tag = ++m_noticeTag;
    actions.actions.push_back({ kDefaultAction, kOpenCydiaTitle });
    m_noticeUpdates = availableVersions(noticed);
    if (!m_noticeUpdates.empty()) {
        actions.actions.push_back({ kRemindTomorrowAction, kRemindTomorrowTitle });
        actions.actions.push_back({ kSkipVersionsAction, kSkipVersionsTitle });
    }
    m_log.noticeShown(NoticeKind::Updates, count, soundSilencedBy());
    playSound();
    sendNotification(text, count, std::move(then), std::move(actions));
}

// Nothing found where some repositories could not be read is only part of the answer: a second
// line says how many.
void autoUpdater::showNoUpdates(std::function<void()> then)
{
    std::string text = kNoUpdatesText;
    if (m_unreadableRepositories > 0)
        text += "\n" + unreadableRepositoriesText(m_unreadableRepositories, m_requestedRepositories) + ".";
    m_log.noticeShown(NoticeKind::NoUpdates, 0, soundSilencedBy());
    playSound();
    sendNotification(text, 0, std::move(then));
}

// The badge stays at the latest count.
void autoUpdater::showStaleNotice(double failingSince, std::function<void()> then)
{
    std::string date = formatShortDate(failingSince);
    if (date.empty())
        date = formatTimeStamp(failingSince);
    m_log.noticeShown(NoticeKind::Stale, m_updateCount, soundSilencedBy());
    playSound();
    sendNotification(kStaleTextBeforeDate + date + ".", m_updateCount, std::move(then));
}

void autoUpdater::sendNotification(const std::string& text, int badgeCount, std::function<void()> then, NoticeActions actions)
{
    NotificationServices* services = m_platform.notifications;
    // Without UIKit nothing is posted on any system.
    std::unique_ptr<FrameworkHandle> uiKit = services ? services->openUIKit() : nullptr;
    if (!uiKit) {
        if (then)
            then();
        return;
    }

    const std::string version = m_platform.device ? m_platform.device->systemVersion() : std::string();

    if (versionIsBelow(version, "8.0")) {
        // The companion shows it; the badge travels whatever the badge setting says.
        if (m_platform.distributedCenter) {
            PlistValue::Dict userInfo {
                { names::kBadgeKey, std::to_string(badgeCount) },
                { names::kBodyKey, text },
                { names::kCydiaBundleKey, names::kCydiaBundleIdentifier },
            };
            m_platform.distributedCenter->post(names::kShowNotification, names::kDaemonIdentifier, PlistValue(std::move(userInfo)));
        }
        uiKit.reset();
        if (then)
            then();
        return;
    }

    LocalNotification notification;
    notification.alertBody = text;
    notification.actions = std::move(actions.actions);
    notification.tag = actions.tag;
    // The badge is only ever set, never cleared.
    if (m_showBadge && m_updateCount >= 1)
        notification.applicationIconBadgeNumber = badgeCount;

    if (versionIsBelow(version, "9.0")) {
        services->scheduleLocalNotification(notification, names::kCydiaBundleIdentifier);
        uiKit.reset();
        if (then)
            then();
        return;
    }

    std::unique_ptr<FrameworkHandle> userNotificationServices = services->openUserNotificationServices();
    if (!userNotificationServices) {
        uiKit.reset();
        if (then)
            then();
        return;
    }
    auto wait = std::make_shared<SchedulerWait>();
    wait->uiKit = std::move(uiKit);
    wait->then = std::move(then);
    wait->alive = m_alive;
    const bool accepted = services->addScheduledLocalNotification(notification, names::kCydiaBundleIdentifier, [wait] { wait->finish(); });
    // The framework may close while the completion is still pending.
    userNotificationServices.reset();
    if (!accepted) {
        wait->finish();
        return;
    }
    // A scheduler that never answers must not hold the next steps back for ever.
    if (!wait->finished && m_platform.runLoop && m_platform.clock)
        wait->timeLimit = m_platform.runLoop->scheduleTimer(m_platform.clock->now() + kSchedulerWaitSeconds, 0, [wait] { wait->finish(); });
}

void autoUpdater::checkDND(const DistributedNotification& notification)
{
    const PlistValue* value = notification.userInfo.find(names::kDndEnabled);
    m_dndEnabled = settings::integerValue(value).value_or(0) != 0;
}

void autoUpdater::updateCydiaPList()
{
    if (!m_platform.files)
        return;
    auto info = readDictionaryFile(*m_platform.files, names::kCydiaInfoPlistPath, kMaxInfoPlistBytes);
    if (!info)
        return;
    if (settings::boolValue(valueFor(*info, names::kUsesLocalNotificationsKey)).value_or(false))
        return;
    (*info)[names::kUsesLocalNotificationsKey] = PlistValue(true);
    writeDictionaryFile(*m_platform.files, names::kCydiaInfoPlistPath, *info);
}

void autoUpdater::openCydia()
{
    // One re-arm per shown update notification.
    if (!m_openCydia)
        return;
    postToLoop(&autoUpdater::startUpdateTimer);
    m_openCydia = false;
}

} // namespace tw
