// The alert sound the daemon plays right before each notification.
#include "daemon/auto_updater.h"
#include "shared/sound_table.h"

namespace tw {

// Do Not Disturb and quiet hours silence everything, vibration included.
const char* autoUpdater::soundSilencedBy() const
{
    if (m_dndEnabled)
        return "Do Not Disturb";
    if (insideQuietHours())
        return "quiet hours";
    return nullptr;
}

void autoUpdater::playSound()
{
    if (soundSilencedBy())
        return;
    // The audio framework is opened once per run; a failed opening is not retried.
    if (!m_AudioToolboxOpened) {
        m_AudioToolboxOpened = true;
        m_systemSound = m_platform.audio ? m_platform.audio->open() : nullptr;
    }
    if (!m_systemSound)
        return;
    playSoundRow(*m_systemSound, m_notificationSound);
}

} // namespace tw
