// Finding the root list's status rows and buttons by the operation the plist binds them to, so
// tests drive them as the host does: through the row's selector.
#pragma once

#include "bundle/tidewatch_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tw::test {

inline std::shared_ptr<PSSpecifier> rowBoundTo(tidewatchController& controller, const std::string& selector)
{
    for (const auto& specifier : controller.specifiers()) {
        if (specifier->getter() == selector || specifier->action() == selector)
            return specifier;
    }
    ADD_FAILURE() << "no row bound to " << selector;
    return std::make_shared<PSSpecifier>(PSCellType::Button, PlistValue::Dict {});
}

// Presses the button bound to the action; false when the row does not reach an operation.
inline bool pressButton(tidewatchController& controller, const std::string& action)
{
    return controller.performAction(*rowBoundTo(controller, action));
}

} // namespace tw::test
