// How a host meets a preference bundle: the bundle's module exports one C function that takes the
// host's services and hands back the bundle's classes by name.
#pragma once

#include "platform/pane_services.h"
#include "platform/preferences.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace tw {

// One class of the bundle. Exactly one of the two factories is set.
struct BundleClass {
    const char* name;
    // A controller (alloc, then init): a list controller or a pushed screen.
    std::shared_ptr<PSViewController> (*newController)();
    // A custom row's cell (initWithSpecifier:); null when it cannot be made.
    std::shared_ptr<PSTableCustomCell> (*initWithSpecifier)(PSSpecifier& specifier);
};

struct BundleClasses {
    const BundleClass* classes = nullptr;
    std::size_t count = 0;

    const BundleClass* find(std::string_view name) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (name == classes[i].name)
                return &classes[i];
        }
        return nullptr;
    }
};

// The entry point's name and type. The services must outlive every object the bundle makes;
// calling the entry again replaces them for objects made afterwards.
inline constexpr const char* kPreferenceBundleEntrySymbol = "preferenceBundleEntry";
using PreferenceBundleEntry = const BundleClasses* (*)(const PaneServices* services);

} // namespace tw
