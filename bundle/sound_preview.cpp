// The sound row's setter: the chosen sound plays once before it is stored, so the user hears what
// was picked. Unlike the daemon's alert, do-not-disturb is not consulted.
#include "bundle/tidewatch_controller.h"

#include "shared/settings_file.h"
#include "shared/sound_table.h"

namespace tw {

void tidewatchController::setSound(const PlistValue& value, PSSpecifier& specifier)
{
    // Indexes outside the table play nothing; the value is stored all the same.
    if (auto index = settings::integerValue(&value); index && m_services.systemSound)
        playSoundRow(*m_services.systemSound, *index);
    setPreferenceValue(value, specifier);
}

} // namespace tw
