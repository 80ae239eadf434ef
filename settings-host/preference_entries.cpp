/*
 * Lists the entry plists in the host's copy of the PreferenceLoader folder, reads each through
 * Files by its device path, and keeps only those with a text label and a plain bundle name, in
 * file-name order.
 */
#include "settings-host/preference_entries.h"

#include "platform/linux/device_root.h"
#include "shared/property_list.h"

#include <algorithm>
#include <filesystem>

namespace tw::host {

namespace {

// Upper bound on the size of an entry plist, handed to readDictionaryFile.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

} // namespace

std::vector<PreferenceEntry> readPreferenceEntries(Files& files)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form turns a missing or unreadable folder into an empty list instead of an
    // exception.
    for (const auto& item : std::filesystem::directory_iterator(hostPath(kEntriesPath), error)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 6 && name.ends_with(".plist"))
            names.push_back(name);
    }
    // Sorting fixes the order, so an entry's index stays the same from one read to the next while
    // the folder is unchanged.
    std::sort(names.begin(), names.end());
    std::vector<PreferenceEntry> entries;
    for (const std::string& name : names) {
        auto dict = readDictionaryFile(files, std::string(kEntriesPath) + "/" + name, kMaxEntryBytes);
        if (!dict)
            continue;
        const PlistValue plist(std::move(*dict));
        const PlistValue* entry = plist.find("entry");
        if (!entry)
            continue;
        const PlistValue* label = entry->find("label");
        const PlistValue* bundle = entry->find("bundle");
        if (!label || !label->string() || !bundle || !bundle->string() || bundle->string()->empty()
            || bundle->string()->find('/') != std::string::npos || *bundle->string() == "..")
            continue;
        entries.push_back({ *label->string(), std::string(kBundlesPath) + "/" + *bundle->string() + ".bundle" });
    }
    return entries;
}

} // namespace tw::host
