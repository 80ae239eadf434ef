// The one definition of the daemon's test hook: every test reaches fields through these.
#pragma once

#include "daemon/auto_updater.h"

namespace tw {

// Each accessor returns a reference to a field of autoUpdater, so a test can read it or overwrite
// it; the event log test sets dndEnabled this way before calling showNoUpdates.
struct autoUpdaterTestAccess {
    static bool& enabled(autoUpdater& a) { return a.m_enabled; }
    static bool& showBadge(autoUpdater& a) { return a.m_showBadge; }
    static bool& notify0Updates(autoUpdater& a) { return a.m_notify0Updates; }
    static bool& openCydia(autoUpdater& a) { return a.m_openCydia; }
    static bool& dndEnabled(autoUpdater& a) { return a.m_dndEnabled; }
    static bool& AudioToolboxOpened(autoUpdater& a) { return a.m_AudioToolboxOpened; }
    static bool& IOKitOpened(autoUpdater& a) { return a.m_IOKitOpened; }
    static std::int32_t& updateInterval(autoUpdater& a) { return a.m_updateInterval; }
    static std::int32_t& updateCount(autoUpdater& a) { return a.m_updateCount; }
    // NamedCheck sets this to 1 before calling retrieveUpdates, for the check it calls manual.
    static std::int32_t& mRefresh(autoUpdater& a) { return a.m_mRefresh; }
    static std::int32_t& notificationSound(autoUpdater& a) { return a.m_notificationSound; }
};

} // namespace tw
