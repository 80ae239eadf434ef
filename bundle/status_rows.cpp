// The status rows: last and next check, and the pane's version.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_names.h"
#include "bundle/short_date_time.h"
#include "shared/names.h"
#include "shared/settings_file.h"

namespace tw {

namespace {

constexpr const char* kDisabled = "Disabled";

// Read afresh on every draw: the daemon writes these times. A key that is absent, or holds
// something that is no time (a date object, a word, NaN), reads "Disabled".
std::string storedTimeText(Files* files, const char* key)
{
    if (!files)
        return kDisabled;
    auto dict = settings::read(*files, names::kSettingsPath);
    if (!dict)
        return kDisabled;
    auto it = dict->find(key);
    if (it == dict->end())
        return kDisabled;
    std::optional<double> moment = storedMoment(it->second);
    std::optional<std::string> text = moment ? shortDateTimeText(*moment) : std::nullopt;
    return text.value_or(kDisabled);
}

} // namespace

std::string tidewatchController::lastUpdateForSpecifier(PSSpecifier&)
{
    return storedTimeText(m_services.files, names::kLastUpdate);
}

std::string tidewatchController::nextUpdateForSpecifier(PSSpecifier&)
{
    return storedTimeText(m_services.files, names::kNextUpdate);
}

std::string tidewatchController::valueForSpecifier(PSSpecifier&)
{
    return bundle_names::kVersion;
}

} // namespace tw
