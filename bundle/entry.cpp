// The bundle module's one entry point: the host hands over its services and receives the bundle's
// classes by name. Compiled into the module only; everything else is hidden.
#include "bundle/bundle_globals.h"
#include "bundle/bundle_names.h"
#include "bundle/exclude_packages_controller.h"
#include "bundle/exclude_repos_controller.h"
#include "bundle/skipped_updates_controller.h"
#include "bundle/tidewatch_controller.h"
#include "bundle/tidewatch_custom_cell.h"
#include "bundle/what_is_sent_controller.h"
#include "platform/preference_bundle.h"

namespace tw {

namespace {

// Filled by preferenceBundleEntry and read by each factory below at the moment it runs, so objects
// made before that call see default-constructed services.
PaneServices moduleServices;

// The only factory that calls init() after construction; the others return their object as
// constructed.
std::shared_ptr<PSViewController> newRootController()
{
    auto controller = std::make_shared<tidewatchController>(moduleServices);
    controller->init();
    return controller;
}

std::shared_ptr<PSViewController> newExcludePackagesController()
{
    return std::make_shared<excludePackagesController>(moduleServices);
}

std::shared_ptr<PSViewController> newExcludeReposController()
{
    return std::make_shared<excludeReposController>(moduleServices);
}

std::shared_ptr<PSViewController> newSkippedUpdatesController()
{
    return std::make_shared<skippedUpdatesController>(moduleServices);
}

std::shared_ptr<PSViewController> newWhatIsSentController()
{
    return std::make_shared<whatIsSentController>(moduleServices);
}

std::shared_ptr<PSTableCustomCell> newCustomCell(PSSpecifier& specifier)
{
    return tidewatchCustomCell::initWithSpecifier(moduleServices, specifier);
}

// Each class name has exactly one factory: a controller maker for the five screens, or a
// specifier-taking cell maker for the custom cell, with the other slot null.
constexpr BundleClass kClasses[] = {
    { bundle_names::kRootControllerClass, newRootController, nullptr },
    { bundle_names::kExcludePackagesControllerClass, newExcludePackagesController, nullptr },
    { bundle_names::kExcludeReposControllerClass, newExcludeReposController, nullptr },
    { bundle_names::kSkippedUpdatesControllerClass, newSkippedUpdatesController, nullptr },
    { bundle_names::kWhatIsSentControllerClass, newWhatIsSentController, nullptr },
    { bundle_names::kCustomCellClass, nullptr, newCustomCell },
};

// Static storage, so the pointer handed back by the entry point stays valid for the life of the
// module.
constexpr BundleClasses kBundleClasses { kClasses, std::size(kClasses) };

} // namespace

} // namespace tw

// Each call replaces the services used by objects made afterwards and returns the same table every
// time.
extern "C" TW_BUNDLE_EXPORT const tw::BundleClasses* preferenceBundleEntry(const tw::PaneServices* services)
{
    // A null pointer resets to empty services rather than keeping those of an earlier call.
    tw::moduleServices = services ? *services : tw::PaneServices {};
    return &tw::kBundleClasses;
}

