// The daemon's one object: settings it acts on, the check schedule, connectivity, the update
// check and the notification. Everything here runs on the platform's run loop; other threads only
// post to it.
#pragma once

#include "daemon/answer_reader.h"
#include "daemon/event_log.h"
#include "daemon/quiet_hours.h"
#include "platform/platform.h"
#include "platform/plist_value.h"
#include "shared/settings_queue.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tw {

// Actions offered with a notification where the system shows them, and its tag for the answers.
struct NoticeActions {
    std::uint64_t tag = 0;
    std::vector<NotificationAction> actions;
};

class autoUpdater {
public:
    explicit autoUpdater(Platform& platform);
    ~autoUpdater();
    autoUpdater(const autoUpdater&) = delete;
    autoUpdater& operator=(const autoUpdater&) = delete;

    // Start-up: settings, connectivity, subscriptions, the SpringBoard wait, the first check or
    // the first arming. False when the object cannot be set up.
    bool init();
    void loadSettings();
    void checkInternet();
    void updateCydiaPList();
    void checkDND(const DistributedNotification& notification);
    void enable();
    void disable();
    void setInterval();
    void openCydia();
    void manualRefresh();
    void setWiFi();
    // The continuation runs once the notification has been handed to the system (at once, except
    // where the scheduler confirms, which is waited for at most kSchedulerWaitSeconds).
    void sendNotification(const std::string& text, int badgeCount, std::function<void()> then = {}, NoticeActions actions = {});
    void showNotification(std::function<void()> then = {});
    void showNoUpdates(std::function<void()> then = {});
    // A press on an action of a notice; only the latest update notice is answered.
    void noticeAction(std::uint64_t tag, const std::string& action);
    void playSound();
    void retrieveUpdates();
    void synchronousRequest(HttpRequest request);
    void uploadFinished(const PlistValue::Dict& answer);
    // gzip member of the input; the input unchanged when it is empty; nullopt when zlib cannot start.
    static std::optional<std::string> gzipDeflate(const std::string& data);
    void startUpdateTimer();
    void removePowerEvents();
    void keepApplicationRunning(Timer& timer);
    // The wait before the retry after this many consecutive failed exchanges: 10 s after the
    // first, then doubling, capped at the check interval, spread by a tenth either way.
    double retryWait(int consecutiveFailures);
    // "Could not check for updates since <date>.", once per stretch of failing checks.
    void showStaleNotice(double failingSince, std::function<void()> then = {});
    // The power-state notification of the system.
    void powerStateChanged();
    // Whether a notice due now is shown, shown without a sound, or held until quiet hours end.
    NoticeTiming noticeTiming(bool manualCheck) const;
    bool insideQuietHours() const;
    const char* soundSilencedBy() const; // nullptr: the sound plays

    // Accessors.
    bool enabled() const { return m_enabled; }
    bool showBadge() const { return m_showBadge; }
    bool helpImprove() const { return m_helpImprove; }
    bool notify0Updates() const { return m_notify0Updates; }
    bool onlyWIFI() const { return m_onlyWIFI; }
    bool openCydiaPending() const { return m_openCydia; }
    bool dndEnabled() const { return m_dndEnabled; }
    std::int32_t updateInterval() const { return m_updateInterval; }
    std::int32_t updateCount() const { return m_updateCount; }
    std::int32_t mRefresh() const { return m_mRefresh; }
    std::int32_t notificationSound() const { return m_notificationSound; }
    ReachabilityMonitor* reach() const { return m_reach.get(); }
    bool updateDelayed() const { return m_updateDelayed; }
    void setUpdateDelayed(bool delayed) { m_updateDelayed = delayed; }
    bool internetReachable() const { return m_internetReachable; }
    void setInternetReachable(bool reachable) { m_internetReachable = reachable; }
    const std::shared_ptr<Timer>& updateTimer() const { return m_updateTimer; }
    void setUpdateTimer(std::shared_ptr<Timer> timer) { m_updateTimer = std::move(timer); }
    std::optional<double> lastEnabledTime() const { return m_lastEnabledTime; }
    void setLastEnabledTime(std::optional<double> time) { m_lastEnabledTime = time; }
    double lastStartTime() const { return m_lastStartTime; }
    void setLastStartTime(double time) { m_lastStartTime = time; }
    bool checkInFlight() const { return m_checkInFlight; }
    bool remindSameUpdates() const { return m_remindSameUpdates; }
    const std::vector<NamedUpdate>& namedUpdates() const { return m_namedUpdates; }
    int consecutiveFailures() const { return m_consecutiveFailures; }
    const std::shared_ptr<Timer>& retryTimer() const { return m_retryTimer; }
    bool noticeHeld() const { return m_updatesNoticeHeld || m_heldStaleSince.has_value(); }
    // Keys the daemon writes, with the value each gets (nullopt removes the key).
    using SettingsChanges = std::map<std::string, std::optional<PlistValue>>;
    // Queued behind every earlier change and written once the loop is idle, merged with whatever
    // else came meanwhile; kept and retried every kSettingsRetrySeconds while another process holds
    // the writers' lock. Nothing is written when there is no readable settings file.
    void writeSettings(SettingsChanges changes);
    // Queued like writeSettings (the queued view and every later write include it), but written
    // only with the next write that is asked for.
    void queueSettings(SettingsChanges changes);
    bool settingsWritePending() const { return m_settings && m_settings->pending(); }
    // The settings file as it will be once the queued changes have landed; nullopt without one.
    std::optional<PlistValue::Dict> settingsAsQueued() const;

    static constexpr double kKeepAliveSeconds = 900;
    // The shortest interval between periodic checks; a shorter one is raised to it.
    static constexpr std::int32_t kMinimumIntervalSeconds = 3600;
    static constexpr double kRetrySeconds = 10;
    static constexpr double kRetrySpread = 0.1;
    // Checks count as stale after this long without success, or three intervals if longer.
    static constexpr double kStaleSeconds = 7 * 24 * 3600;
    static constexpr int kStaleIntervals = 3;
    static constexpr double kSchedulerWaitSeconds = 30;
    static constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
    // A settings write that did not get the writers' lock in time is tried again this much later.
    static constexpr double kSettingsRetrySeconds = 5;

private:
    friend struct autoUpdaterTestAccess; // tests set fields directly

    struct Command {
        const char* name;
        void (autoUpdater::*handler)();
    };
    void observe(const char* name, void (autoUpdater::*handler)());
    void subscribe(const Command& command);
    // Changes the pane's commands to exactly these; the companion's stay.
    void setSubscribedCommands(std::initializer_list<Command> commands);
    void subscribeCompanionCommands();
    void waitForSpringBoard();
    // The check; settingsReadNow is the settings file as its trigger has just read it (null: read
    // here), so that a check reads the file once.
    void startCheck(const std::optional<PlistValue::Dict>* settingsReadNow);
    void exchangeFinished(HttpOutcome outcome);
    void armRetry(double wait);
    // Arms the retry after the back-off wait, records the failure in the settings file (with the
    // further changes given) and tells the user once when checks have been failing for long.
    void exchangeFailed(const std::string& resultCode, const SettingsChanges& alsoRecord = {});
    // A success, "Enable", a manual check or connectivity returning: the next retry waits 10 s.
    void startBackOffOver();
    void invalidateUpdateTimer();
    static std::unique_ptr<settings::ChangeQueue> makeSettingsQueue(Platform& platform);
    // The interval, raised to the minimum: the field itself, or only the value used.
    void raiseIntervalToMinimum() { m_updateInterval = flooredInterval(); }
    std::int32_t flooredInterval() const { return std::max(m_updateInterval, kMinimumIntervalSeconds); }
    // Runs the operation on the run loop after the current handler, as a new worker thread would.
    void postToLoop(void (autoUpdater::*operation)());
    // Held notices wait for the end of quiet hours on one timer; past it (quiet hours over, turned
    // off or moved) they are shown at once, each once.
    void armQuietHoursEnd();
    void showHeldNotices();
    std::map<std::string, std::string> shownDisplayNames(const std::vector<NamedUpdate>& updates) const;
    // The named updates whose versions are not skipped, and the count a notice tells: the answer's,
    // less the skipped unless a manual check marks them.
    std::vector<NamedUpdate> noticedUpdates() const;
    std::int32_t noticeCount() const;

    // Fields in the order of the daemon's data model.
    bool m_enabled = false;
    bool m_showBadge = false;
    bool m_helpImprove = false;
    bool m_notify0Updates = false;
    bool m_onlyWIFI = false;
    bool m_openCydia = false;
    bool m_dndEnabled = false;
    bool m_IOKitOpened = false;
    bool m_AudioToolboxOpened = false;
    std::int32_t m_updateInterval = 0;
    std::int32_t m_updateCount = 0;
    std::int32_t m_mRefresh = 0;
    std::int32_t m_notificationSound = 0;
    std::unique_ptr<ReachabilityMonitor> m_reach;
    bool m_updateDelayed = false;
    bool m_internetReachable = false;
    std::shared_ptr<Timer> m_updateTimer;
    std::optional<double> m_lastEnabledTime;
    double m_lastStartTime = 0;

    // Host state beyond the data model.
    Platform& m_platform;
    SystemSound* m_systemSound = nullptr; // the audio framework, once opened
    bool m_checkInFlight = false;         // one check at a time; later triggers join it
    std::shared_ptr<Timer> m_retryTimer;  // the one pending retry of a failed exchange
    std::optional<double> m_lastManualRefresh; // the last accepted manual check, before the file has it
    std::shared_ptr<bool> m_alive;        // lets late callbacks see that the object is gone
    std::vector<std::string> m_subscribedCommands; // the pane's commands, as subscribed now
    bool m_remindSameUpdates = true;      // off: a periodic check repeats no count already notified
    int m_consecutiveFailures = 0;        // failed exchanges since the last success or new start
    bool m_rearmPending = false;          // a "Set Interval" re-arms once the loop is idle
    // What the settings file holds of the outcome, kept also here for when the file cannot be
    // read or written: the stretch of failures and its notice must not repeat.
    std::optional<double> m_failingSince;
    std::optional<double> m_staleNoticeSince;
    std::optional<std::int32_t> m_lastNotifiedCount;
    std::vector<std::string> m_sentRepositories; // the URLs the check in flight asked about
    std::vector<std::string> m_sentPackages;     // the identifiers it asked about, sorted
    // The updates the last answer named, for the notice to name them too; those of them whose
    // versions the user skipped; whether the notice shows these, marked (a manual check's).
    std::vector<NamedUpdate> m_namedUpdates;
    std::set<std::string> m_skippedNamed;
    bool m_markSkipped = false;
    // The latest update notice's tag, and the updates its actions answer for.
    std::uint64_t m_noticeTag = 0;
    std::map<std::string, std::string> m_noticeUpdates;
    // Of the last answer: the repositories it could not read, and how many were asked about
    // (both 0 when it did not say). A manual check that found nothing says so.
    std::int32_t m_unreadableRepositories = 0;
    std::int32_t m_requestedRepositories = 0;
    // Quiet hours as the settings have them (nullopt: off), the periodic notices held meanwhile
    // (an update notice, told with the latest count; a stale notice, by the failing stretch's
    // start) and the timer at their end.
    std::optional<QuietHours> m_quietHours;
    bool m_updatesNoticeHeld = false;
    std::optional<double> m_heldStaleSince;
    std::shared_ptr<Timer> m_quietEndTimer;
    std::unique_ptr<settings::ChangeQueue> m_settings; // the process's one write path to the file
    EventLog m_log; // what happened, for the system journal
};

} // namespace tw
