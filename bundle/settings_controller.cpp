// The root list's settings rows: default filling, reading and writing a row, and the commands that
// tell the daemon about a change.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_globals.h"
#include "bundle/bundle_names.h"
#include "shared/names.h"
#include "shared/settings_file.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {

void setIfAbsent(settings::Dict& dict, const char* key, PlistValue value)
{
    dict.try_emplace(key, std::move(value));
}

// The daemon's own defaults for absent keys, and the clean-up of older files. Keys the pane does
// not own, and values of an unexpected kind, are left as they are.
void fillDefaults(settings::Dict& dict)
{
    setIfAbsent(dict, names::kEnabled, false);
    auto interval = dict.find(names::kUpdateInterval);
    if (interval == dict.end())
        dict.emplace(names::kUpdateInterval, PlistValue(std::int64_t(12)));
    else if (interval->second.string())
        interval->second = PlistValue(settings::integerValue(&interval->second).value_or(0));
    dict.erase(names::kReminderInterval);
    setIfAbsent(dict, names::kShowBadge, true);
    setIfAbsent(dict, names::kHelpImprove, false);
    setIfAbsent(dict, names::kNotify0Updates, true);
    setIfAbsent(dict, names::kOnlyWIFI, false);
}

} // namespace

tidewatchController::tidewatchController(const PaneServices& services)
    : PSListController(services.files, bundle_names::kBundlePath)
    , m_services(services)
{
}

tidewatchController* tidewatchController::init()
{
    deviceString = platform();
    orientation = m_services.device ? m_services.device->orientation() : 0;
    // Under the writers' lock on the file as it is now, so a key the daemon just wrote survives.
    // The file is rewritten on every opening, also when nothing was missing.
    if (m_services.files)
        settings::update(*m_services.files, names::kSettingsPath, fillDefaults, settings::WhenMissing::Create);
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
    if (const std::string* key = specifier.stringProperty(bundle_names::kKeyProperty); key && m_services.files) {
        if (auto dict = settings::read(*m_services.files, names::kSettingsPath)) {
            if (auto it = dict->find(*key); it != dict->end())
                return it->second;
        }
    }
    const PlistValue* fallback = specifier.propertyForKey(bundle_names::kDefaultProperty);
    return fallback ? *fallback : PlistValue();
}

bool tidewatchController::storePreferenceValue(const PlistValue& value, PSSpecifier& specifier)
{
    const std::string* key = specifier.stringProperty(bundle_names::kKeyProperty);
    if (!key || key->empty() || value.isNull())
        return false;
    // Only this row's key changes; a failed write is not reported and the commands still go out.
    if (m_services.files) {
        settings::update(*m_services.files, names::kSettingsPath, [&](settings::Dict& dict) { dict[*key] = value; },
            settings::WhenMissing::Create);
    }
    if (const std::string* name = specifier.stringProperty(bundle_names::kPostNotificationProperty); name && !name->empty()) {
        if (m_services.darwinNotify)
            m_services.darwinNotify->post(*name);
    }
    postCommand(names::kLoadSettings);
    return true;
}

void tidewatchController::postCommand(const char* name)
{
    if (m_services.distributedCenter)
        m_services.distributedCenter->post(name, names::kCommandObject, PlistValue());
}

void tidewatchController::setPreferenceValue(const PlistValue& value, PSSpecifier& specifier)
{
    storePreferenceValue(value, specifier);
}

// "Load Settings" goes first so the daemon acts on the values it has just reread.
void tidewatchController::setEnabled(const PlistValue& value, PSSpecifier& specifier)
{
    if (!storePreferenceValue(value, specifier))
        return;
    postCommand(settings::integerValue(&value).value_or(0) != 0 ? names::kEnable : names::kDisable);
}

void tidewatchController::setInterval(const PlistValue& value, PSSpecifier& specifier)
{
    if (storePreferenceValue(value, specifier))
        postCommand(names::kSetInterval);
}

void tidewatchController::setWiFiOnly(const PlistValue& value, PSSpecifier& specifier)
{
    if (storePreferenceValue(value, specifier))
        postCommand(names::kSetWiFi);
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
