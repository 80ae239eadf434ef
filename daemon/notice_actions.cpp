// The answers to a notice: its actions arrive here, and what they stored decides later notices.
#include "daemon/notice_actions.h"

#include "daemon/auto_updater.h"
#include "shared/names.h"
#include "shared/time_stamp.h"

namespace tw {

VersionTable availableVersions(const std::vector<NamedUpdate>& updates)
{
    VersionTable table;
    for (const auto& update : updates)
        table.emplace(update.identifier, update.available);
    return table;
}

std::set<std::string> skippedAmong(const std::vector<NamedUpdate>& updates, const VersionTable& skipped)
{
    std::set<std::string> found;
    for (const auto& update : updates) {
        const auto entry = skipped.find(update.identifier);
        if (entry != skipped.end() && entry->second == update.available)
            found.insert(update.identifier);
    }
    return found;
}

// Only the latest update notice is answered: an older one's updates are no longer the news.
void autoUpdater::noticeAction(std::uint64_t tag, const std::string& action)
{
    if (tag == 0 || tag != m_noticeTag)
        return;
    if (action == kDefaultAction) {
        openCydia();
        return;
    }
    if (m_noticeUpdates.empty() || !m_settings || !m_platform.clock)
        return;
    if (action == kRemindTomorrowAction) {
        writeSettings({ { names::kRemindLaterUpdates, versionTableValue(m_noticeUpdates) },
            { names::kRemindLaterUntil, PlistValue(formatTimeStamp(m_platform.clock->now() + kRemindLaterSeconds)) } });
    } else if (action == kSkipVersionsAction) {
        // Added to what the file holds then, so a version the pane un-skipped meanwhile stays so.
        m_settings->add([updates = m_noticeUpdates](settings::Dict& dict) {
            VersionTable skipped = versionTableOf(valueFor(dict, names::kSkippedUpdates));
            for (const auto& [identifier, version] : updates)
                skipped.insert_or_assign(identifier, version);
            dict.insert_or_assign(names::kSkippedUpdates, versionTableValue(skipped));
        });
        m_settings->writeWhenIdle();
    }
}

} // namespace tw
