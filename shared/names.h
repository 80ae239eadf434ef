// The system's own texts: paths, settings keys, command names and objects. One constant each.
#pragma once

namespace tw::names {

// Files
inline constexpr const char* kSettingsPath = "/var/mobile/Library/Preferences/com.quillmoor.tidewatch.plist";
inline constexpr const char* kPackageDatabasePath = "/var/lib/dpkg/status";
inline constexpr const char* kSourcesListPath = "/private/etc/apt/sources.list.d/cydia.list";
inline constexpr const char* kCydiaInfoPlistPath = "/Applications/Cydia.app/Info.plist";

// Settings keys
inline constexpr const char* kEnabled = "enabled";
inline constexpr const char* kUpdateInterval = "updateInterval";
inline constexpr const char* kShowBadge = "showBadge";
inline constexpr const char* kHelpImprove = "helpImprove";
inline constexpr const char* kNotify0Updates = "notify0Updates";
inline constexpr const char* kOnlyWIFI = "onlyWIFI";
inline constexpr const char* kNotificationSound = "notificationSound";
inline constexpr const char* kLastUpdate = "lastUpdate";
inline constexpr const char* kNextUpdate = "nextUpdate";
inline constexpr const char* kLastManualRefresh = "lastManualRefresh";
inline constexpr const char* kLastStartTime = "lastStartTime";
inline constexpr const char* kHash = "hash";
inline constexpr const char* kReminderInterval = "reminderInterval";
// On: the journal also gets the packages and repositories each check sends, for debugging.
inline constexpr const char* kJournalDetail = "journalDetail";
// The outcome of the daemon's exchanges, and what it has told the user.
inline constexpr const char* kLastAttempt = "lastAttempt";
inline constexpr const char* kLastResult = "lastResult";
inline constexpr const char* kFailingSince = "failingSince";
inline constexpr const char* kStaleNoticeSince = "staleNoticeSince";
inline constexpr const char* kRemindSameUpdates = "remindSameUpdates";
inline constexpr const char* kLastNotifiedCount = "lastNotifiedCount";
// Quiet hours: the switch, and where they start and end, in minutes after local midnight.
inline constexpr const char* kQuietHours = "quietHours";
inline constexpr const char* kQuietHoursStart = "quietHoursStart";
inline constexpr const char* kQuietHoursEnd = "quietHoursEnd";
// The user's answers to a notice that named updates: versions not to be told of (identifier to the
// version skipped), and a set of updates not to be told of again before a time (identifier to
// version, and the time stamp).
inline constexpr const char* kSkippedUpdates = "skippedUpdates";
inline constexpr const char* kRemindLaterUpdates = "remindLaterUpdates";
inline constexpr const char* kRemindLaterUntil = "remindLaterUntil";
// What the last answer said of the check's repositories: how many were asked about, how many of
// them could not be read, and the URLs of those.
inline constexpr const char* kRequestedRepositoryCount = "requestedRepositoryCount";
inline constexpr const char* kUnreadableRepositoryCount = "unreadableRepositoryCount";
inline constexpr const char* kUnreadableRepositories = "unreadableRepositories";
// Settings of the system's endpoints, each with a built-in default below.
inline constexpr const char* kServiceURL = "serviceURL";
inline constexpr const char* kServiceKeySalt1 = "serviceKeySalt1";
inline constexpr const char* kServiceKeySalt2 = "serviceKeySalt2";
inline constexpr const char* kReachabilityHost = "reachabilityHost";

// Settings of the pane's endpoints, with built-in defaults in the pane.
inline constexpr const char* kDonationPageEuro = "donationPageEuro";
inline constexpr const char* kDonationPageDollar = "donationPageDollar";
inline constexpr const char* kCreditsPage = "creditsPage";
inline constexpr const char* kMakerSite = "makerSite";
inline constexpr const char* kSupportAddress = "supportAddress";

inline constexpr const char* kDefaultServiceURL = "https://check.tidewatch.org";
inline constexpr const char* kDefaultServiceKeySalt1 = "Qm7dT2wXk9LpR4vZs8NbE3hY";
inline constexpr const char* kDefaultServiceKeySalt2 = "c5GuJ1oWn6KfA0tVe2MiH8rD";

// Command channel
inline constexpr const char* kCommandObject = "com.quillmoor.tidewatch";
inline constexpr const char* kDaemonIdentifier = "com.quillmoor.tidewatchDaemon";
// The daemon's entries in the system journal carry this SYSLOG_IDENTIFIER.
inline constexpr const char* kJournalIdentifier = "tidewatchDaemon";
inline constexpr const char* kLoadSettings = "Load Settings";
inline constexpr const char* kEnable = "Enable";
inline constexpr const char* kDisable = "Disable";
inline constexpr const char* kSetInterval = "Set Interval";
inline constexpr const char* kSetWiFi = "Set WiFi";
inline constexpr const char* kManualRefresh = "Manual Refresh";
inline constexpr const char* kOpenCydia = "Open Cydia";
inline constexpr const char* kRespring = "Respring";
inline constexpr const char* kCheckDND = "checkDND";
inline constexpr const char* kDndEnabled = "dndEnabled";
inline constexpr const char* kShowNotification = "Show Notification";
inline constexpr const char* kPreferencesChanged = "com.quillmoor.tidewatch.preferences";
inline constexpr const char* kPowerStateNotification = "com.apple.powermanagement.systempowerstate";

// Power management
inline constexpr const char* kWakeEventType = "wake";

// Notifications for Cydia
inline constexpr const char* kCydiaBundleIdentifier = "com.saurik.Cydia";
inline constexpr const char* kUsesLocalNotificationsKey = "SBAppUsesLocalNotifications";
inline constexpr const char* kBadgeKey = "badge";
inline constexpr const char* kBodyKey = "body";
inline constexpr const char* kCydiaBundleKey = "cydiaBundle";

// Package database and sources list
inline constexpr const char* kPackageMarker = "Package: ";
inline constexpr const char* kVersionMarker = "Version: ";
inline constexpr const char* kNameMarker = "Name: ";
inline constexpr const char* kInstalledMarker = "install ok installed";
inline constexpr const char* kFlatRepositoryMarker = "./";
inline constexpr const char* kMainComponent = "main";
inline constexpr const char* kDistributionsDirectory = "dists/";
inline constexpr const char* kReleaseFile = "Release";

// Update-check service
inline constexpr const char* kCheckPath = "/checkUpdatesV2.php?key=";
inline constexpr const char* kUpdateCountMember = "updateCount";
// How many of the request's repositories the service read, and the URLs of those it could not.
inline constexpr const char* kRepositoriesCheckedMember = "repositoriesChecked";
inline constexpr const char* kRepositoriesUnreadableMember = "repositoriesUnreadable";
// The updates found, in request order: each the package's identifier, the version sent and the
// newest one offered.
inline constexpr const char* kUpdatesMember = "updates";
inline constexpr const char* kUpdateBundleMember = "bundle";
inline constexpr const char* kUpdateVersionMember = "version";
inline constexpr const char* kUpdateAvailableMember = "available";
inline constexpr const char* kUnhashedClient = "temp";

} // namespace tw::names
