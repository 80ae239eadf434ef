// The rows of the host's root list: one per entry plist in the device's PreferenceLoader folder,
// each naming the bundle that draws its pane.
#pragma once

#include "platform/files.h"

#include <string>
#include <vector>

namespace tw::host {

inline constexpr const char* kEntriesPath = "/Library/PreferenceLoader/Preferences";
inline constexpr const char* kBundlesPath = "/Library/PreferenceBundles";

struct PreferenceEntry {
    std::string label;
    // The bundle's device path, "/Library/PreferenceBundles/<bundle>.bundle".
    std::string bundlePath;
};

// Sorted by file name. An entry plist that is unreadable, broken, or lacks a text `label` or
// `bundle` (or names a bundle with a path in it) is left out.
std::vector<PreferenceEntry> readPreferenceEntries(Files& files);

} // namespace tw::host
