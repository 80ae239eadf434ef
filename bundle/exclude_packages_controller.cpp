#include "bundle/exclude_packages_controller.h"

namespace tw {

excludePackagesController::excludePackagesController(const PaneServices& services)
    : m_services(services)
{
}

// TODO(excluded packages): listing, settings copy, the table by device and orientation.
void excludePackagesController::viewDidLoad() { }

// TODO(excluded packages): the package listing of the package database.
void excludePackagesController::getPackages() { }

// The screen needs nothing of the root list.
void excludePackagesController::setRootController(PSListController*) { }

// TODO(excluded packages): on an iPad, record the orientation and give the table its frame.
void excludePackagesController::willAnimateRotationToInterfaceOrientation(NSInteger, double) { }

NSInteger excludePackagesController::numberOfSectionsInTableView(UITableView&)
{
    return 1;
}

NSInteger excludePackagesController::numberOfRowsInSection(UITableView&, NSInteger)
{
    return static_cast<NSInteger>(m_packagesArray.size());
}

double excludePackagesController::heightForHeaderInSection(UITableView&, NSInteger)
{
    return 10.0;
}

double excludePackagesController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return 44.0;
}

// TODO(excluded packages): a new cell with the name and a switch showing the exclusion.
std::shared_ptr<UITableViewCell> excludePackagesController::cellForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, "cell");
}

// TODO(excluded packages): set or remove the package's key under the writers' lock.
void excludePackagesController::switchChanged(UISwitch&) { }

} // namespace tw
