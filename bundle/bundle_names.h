// The pane's own texts and places: one constant each.
#pragma once

namespace tw::bundle_names {

inline constexpr const char* kBundlePath = "/Library/PreferenceBundles/tidewatch.bundle";
inline constexpr const char* kSpecifierPlistName = "tidewatch";
inline constexpr const char* kLocalizationTableFile = "Localizable.strings";
inline constexpr const char* kIPadMarker = "iPad";
inline constexpr const char* kVersion = "1.1.4";

// Specifier properties the controller reads.
inline constexpr const char* kKeyProperty = "key";
inline constexpr const char* kDefaultProperty = "default";
inline constexpr const char* kPostNotificationProperty = "PostNotification";
inline constexpr const char* kFooterTextProperty = "footerText";

// Class names of the bundle, as the specifier plist and the host name them.
inline constexpr const char* kRootControllerClass = "tidewatchController";
inline constexpr const char* kExcludePackagesControllerClass = "excludePackagesController";
inline constexpr const char* kExcludeReposControllerClass = "excludeReposController";
inline constexpr const char* kSkippedUpdatesControllerClass = "skippedUpdatesController";
inline constexpr const char* kWhatIsSentControllerClass = "whatIsSentController";
inline constexpr const char* kCustomCellClass = "tidewatchCustomCell";

} // namespace tw::bundle_names
