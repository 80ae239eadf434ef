// Whether the device is online, as the reachability monitor last reported it.
#include "daemon/auto_updater.h"

#include "shared/service_endpoint.h"
#include "shared/names.h"
#include "shared/settings_file.h"

namespace tw {

void autoUpdater::checkInternet()
{
    const auto dict = settings::read(*m_platform.files, names::kSettingsPath);
    const std::string host = watchedHost(dict ? &*dict : nullptr);
    m_reach = m_platform.reachability && !host.empty() ? m_platform.reachability->monitorForHost(host) : nullptr;
    if (!m_reach) {
        // Without a monitor nothing would ever report: count as online and let the exchange decide.
        m_internetReachable = true;
        return;
    }
    m_reach->setReachableOnWWAN(!m_onlyWIFI);

    // Reports arrive on the monitor's thread; the state changes on the run loop.
    RunLoop* loop = m_platform.runLoop;
    std::weak_ptr<bool> alive = m_alive;
    m_reach->setCallbacks(
        [this, loop, alive] {
            loop->post([this, alive] {
                if (!alive.lock())
                    return;
                const bool returned = !m_internetReachable;
                m_internetReachable = true;
                if (returned)
                    startBackOffOver();
                if (m_updateDelayed) {
                    m_updateDelayed = false;
                    m_log.nextCheckBy(CheckTrigger::Reconnect);
                    postToLoop(&autoUpdater::retrieveUpdates);
                }
            });
        },
        [this, loop, alive] {
            loop->post([this, alive] {
                if (alive.lock())
                    m_internetReachable = false;
            });
        });
    if (!m_reach->start()) {
        m_reach.reset();
        m_internetReachable = true;
    }
}

// Relies on the "Load Settings" that the pane posts first; the state changes with the next report.
void autoUpdater::setWiFi()
{
    if (m_reach)
        m_reach->setReachableOnWWAN(!m_onlyWIFI);
}

} // namespace tw
