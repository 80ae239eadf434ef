// The root list's settings rows: default filling, reading and writing a row, and the commands that
// tell the daemon about a change.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_globals.h"
#include "bundle/bundle_names.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {

// The daemon's own defaults for absent keys, and the clean-up of older files. Keys the pane does
// not own, and values of an unexpected kind, are left as they are.
void fillDefaults(settings::Dict& dict)
{
    if (auto interval = dict.find(names::kUpdateInterval); interval != dict.end() && interval->second.string())
        interval->second = PlistValue(settings::integerValue(&interval->second).value_or(0));
    dict.erase(names::kReminderInterval);
    settings::addAbsentDefaults(dict);
}

} // namespace

tidewatchController::tidewatchController(const PaneServices& services)
    : PSListController(services.files, bundle_names::kBundlePath)
    , m_services(services)
    , m_settings(pane_settings::queueFor(services))
{
}

tidewatchController* tidewatchController::init()
{
    deviceString = platform();
    orientation = m_services.device ? m_services.device->orientation() : 0;
    // Applied to the file as it is when written, so a key the daemon just wrote survives. The file
    // is rewritten on every opening, also when nothing was missing.
    if (m_settings) {
        m_settings->add(fillDefaults);
        m_settings->writeNow();
    }
    return this;
}

std::string tidewatchController::platform()
{
    if (!m_services.device)
        return {};
    std::optional<std::string> machine = m_services.device->machine();
    if (!machine || !isValidUTF8(*machine))
        return {};
    return *machine;
}

PlistValue tidewatchController::readPreferenceValue(PSSpecifier& specifier)
{
    // Read afresh on every draw, so times and values the daemon wrote show up.
    // A change still queued shows as the user made it.
    if (const std::string* key = specifier.stringProperty(bundle_names::kKeyProperty); key && m_settings) {
        const settings::Dict& dict = pane_settings::current(m_settings);
        if (const PlistValue* value = valueFor(dict, *key))
            return *value;
    }
    const PlistValue* fallback = specifier.propertyForKey(bundle_names::kDefaultProperty);
    return fallback ? *fallback : PlistValue();
}

// The notifications go out once the value is in the file (or could not be written, which is not
// reported): when the lock is held elsewhere, that is when the queued write lands.
bool tidewatchController::storePreferenceValue(const PlistValue& value, PSSpecifier& specifier, const char* command)
{
    const std::string* key = specifier.stringProperty(bundle_names::kKeyProperty);
    if (!key || key->empty() || value.isNull())
        return false;
    std::string darwinName;
    if (const std::string* name = specifier.stringProperty(bundle_names::kPostNotificationProperty))
        darwinName = *name;
    auto notify = [services = m_services, darwinName, command] {
        if (!darwinName.empty() && services.darwinNotify)
            services.darwinNotify->post(darwinName);
        postCommand(services, names::kLoadSettings);
        if (command)
            postCommand(services, command);
    };
    if (!m_settings) {
        notify();
        return true;
    }
    // Only this row's key changes.
    m_settings->add([key = *key, value](settings::Dict& dict) { dict[key] = value; }, notify);
    m_settings->writeNow();
    return true;
}

void tidewatchController::postCommand(const PaneServices& services, const char* name)
{
    if (services.distributedCenter)
        services.distributedCenter->post(name, names::kCommandObject, PlistValue());
}

void tidewatchController::setPreferenceValue(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier);
}

// "Load Settings" goes first so the daemon acts on the values it has just reread.
void tidewatchController::setEnabled(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier, settings::integerValue(&value).value_or(0) != 0 ? names::kEnable : names::kDisable);
}

void tidewatchController::setInterval(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier, names::kSetInterval);
}

void tidewatchController::setWiFiOnly(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier, names::kSetWiFi);
}

void tidewatchController::setBadge(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier);
}

void tidewatchController::setHelpImprove(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier);
}

void tidewatchController::willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration)
{
    (void)toInterfaceOrientation;
    (void)duration;
    // The device's orientation, not the interface's: the header and the screens lay out by it.
    if (deviceIsIPad() && m_services.device)
        orientation = m_services.device->orientation();
}

} // namespace tw
