// The one place where the specifier plist's selector texts meet the root controller's operations.
#pragma once

#include "platform/plist_value.h"
#include "platform/preferences.h"

#include <string_view>

namespace tw {

class tidewatchController;

// One selector and what it runs: exactly one of getter, setter and action is set.
struct ControllerOperation {
    std::string_view selector;
    PlistValue (*getter)(tidewatchController&, PSSpecifier&) = nullptr;
    void (*setter)(tidewatchController&, const PlistValue&, PSSpecifier&) = nullptr;
    void (*action)(tidewatchController&) = nullptr;
};

// Null for a selector the controller does not have.
const ControllerOperation* findControllerOperation(std::string_view selector);

} // namespace tw
