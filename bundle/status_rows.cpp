// The status rows: last and next check, and the pane's version.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_names.h"

namespace tw {

// TODO(status rows): "Disabled" or the stored time in the locale's short date and time styles.
std::string tidewatchController::lastUpdateForSpecifier(PSSpecifier&)
{
    return "Disabled";
}

// TODO(status rows): as lastUpdateForSpecifier, with the next check's time.
std::string tidewatchController::nextUpdateForSpecifier(PSSpecifier&)
{
    return "Disabled";
}

std::string tidewatchController::valueForSpecifier(PSSpecifier&)
{
    return bundle_names::kVersion;
}

} // namespace tw
