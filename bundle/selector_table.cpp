/*
 * Dispatches the specifier plist's getter, setter and action selector texts to controller methods
 * through one constant table. Each perform method looks up the specifier's selector and runs the
 * matching function only when the entry has that kind, so a getter selector named as an action
 * does nothing.
 */
#include "bundle/selector_table.h"

#include "bundle/tidewatch_controller.h"

namespace tw {

namespace {

using C = tidewatchController;
using S = PSSpecifier;
using V = PlistValue;

// Each helper fills exactly one of the three function pointers, which the perform methods rely on
// to tell the kinds apart.
constexpr ControllerOperation getter(std::string_view selector, PlistValue (*run)(C&, S&))
{
    return { selector, run, nullptr, nullptr };
}
constexpr ControllerOperation setter(std::string_view selector, void (*run)(C&, const V&, S&))
{
    return { selector, nullptr, run, nullptr };
}
constexpr ControllerOperation action(std::string_view selector, void (*run)(C&))
{
    return { selector, nullptr, nullptr, run };
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. The getters wrap each result in a PlistValue.
constexpr ControllerOperation kOperations[] = {
    // Getters
    getter("readPreferenceValue:", [](C& c, S& s) { return c.readPreferenceValue(s); }),
    getter("lastUpdateForSpecifier:", [](C& c, S& s) { return V(c.lastUpdateForSpecifier(s)); }),
    getter("nextUpdateForSpecifier:", [](C& c, S& s) { return V(c.nextUpdateForSpecifier(s)); }),
    getter("lastAttemptForSpecifier:", [](C& c, S& s) { return V(c.lastAttemptForSpecifier(s)); }),
    getter("reminderForSpecifier:", [](C& c, S& s) { return V(c.reminderForSpecifier(s)); }),
    getter("valueForSpecifier:", [](C& c, S& s) { return V(c.valueForSpecifier(s)); }),
    // Setters
    setter("setPreferenceValue:specifier:", [](C& c, const V& v, S& s) { c.setPreferenceValue(v, s); }),
    setter("setEnabled:specifier:", [](C& c, const V& v, S& s) { c.setEnabled(v, s); }),
    setter("setInterval:specifier:", [](C& c, const V& v, S& s) { c.setInterval(v, s); }),
    setter("setWiFiOnly:specifier:", [](C& c, const V& v, S& s) { c.setWiFiOnly(v, s); }),
    setter("setBadge:specifier:", [](C& c, const V& v, S& s) { c.setBadge(v, s); }),
    setter("setHelpImprove:specifier:", [](C& c, const V& v, S& s) { c.setHelpImprove(v, s); }),
    setter("setSound:specifier:", [](C& c, const V& v, S& s) { c.setSound(v, s); }),
    // Buttons
    action("updateNow", [](C& c) { c.updateNow(); }),
    action("endReminder", [](C& c) { c.endReminder(); }),
    action("resetAll", [](C& c) { c.resetAll(); }),
    action("donate", [](C& c) { c.donate(); }),
    action("setAlertStyle", [](C& c) { c.setAlertStyle(); }),
    action("contact", [](C& c) { c.contact(); }),
    action("openCredits", [](C& c) { c.openCredits(); }),
    action("openTweaks", [](C& c) { c.openTweaks(); }),
};

} // namespace

const ControllerOperation* findControllerOperation(std::string_view selector)
{
    // A linear scan, so with a repeated selector the first entry wins.
    for (const ControllerOperation& operation : kOperations) {
        if (operation.selector == selector)
            return &operation;
    }
    return nullptr;
}

PlistValue tidewatchController::performGetter(PSSpecifier& specifier)
{
    const ControllerOperation* operation = findControllerOperation(specifier.getter());
    // An unknown selector, or one that is not a getter, gives a default PlistValue.
    if (!operation || !operation->getter)
        return {};
    return operation->getter(*this, specifier);
}

bool tidewatchController::performSetter(PSSpecifier& specifier, const PlistValue& value)
{
    const ControllerOperation* operation = findControllerOperation(specifier.setter());
    // Returning false tells the caller the selector was not handled as a setter.
    if (!operation || !operation->setter)
        return false;
    operation->setter(*this, value, specifier);
    return true;
}

bool tidewatchController::performAction(PSSpecifier& specifier)
{
    const ControllerOperation* operation = findControllerOperation(specifier.action());
    // The action gets only the controller; the specifier is not passed on.
    if (!operation || !operation->action)
        return false;
    operation->action(*this);
    return true;
}

} // namespace tw
