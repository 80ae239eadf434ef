#include "bundle/exclude_packages_controller.h"

#include "bundle/exclusion_table.h"
#include "bundle/pane_settings.h"
#include "shared/package_database.h"

namespace tw {

excludePackagesController::excludePackagesController(const PaneServices& services)
    : m_services(services)
    , m_settings(pane_settings::queueFor(services))
{
}

// The listing and the settings copy are taken once; the screen does not reread either while shown.
void excludePackagesController::viewDidLoad()
{
    getPackages();
    defaults = exclusion_table::readDefaults(m_settings);
    m_tableView = exclusion_table::addTable(*view(), weakSelfAs<UITableViewDelegate>(this), weakSelfAs<UITableViewDataSource>(this));
}

void excludePackagesController::getPackages()
{
    PackageListing listing;
    if (m_services.files)
        listing = packageListing(readPackageDatabaseText(*m_services.files));
    m_packagesAndVersionsDict = std::move(listing.packagesAndVersionsDict);
    m_packagesArray = std::move(listing.packagesArray);
}

// The screen needs nothing of the root list.
void excludePackagesController::setRootController(PSListController*) { }

void excludePackagesController::willAnimateRotationToInterfaceOrientation(NSInteger, double)
{
    exclusion_table::rotate(m_services.device, m_tableView.get());
}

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
    return exclusion_table::kSectionHeaderHeight;
}

double excludePackagesController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return exclusion_table::kRowHeight;
}

const std::string* excludePackagesController::identifierForRow(NSInteger row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_packagesArray.size())
        return nullptr;
    auto entry = m_packagesAndVersionsDict.find(m_packagesArray[static_cast<std::size_t>(row)]);
    return entry == m_packagesAndVersionsDict.end() ? nullptr : &entry->second;
}

// Asked for only while the row is in view, so it does two lookups and nothing more.
std::shared_ptr<UITableViewCell> excludePackagesController::cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const NSInteger row = indexPath.row;
    const bool inRange = row >= 0 && static_cast<std::size_t>(row) < m_packagesArray.size();
    const std::string* identifier = identifierForRow(row);
    return exclusion_table::makeCell(inRange ? m_packagesArray[static_cast<std::size_t>(row)] : std::string(), row, identifier, defaults,
        weakSelfAs<PSViewController>(this), [this](UISwitch& sender) { switchChanged(sender); });
}

// A switch whose row no longer names a package (the lists were replaced) changes nothing.
void excludePackagesController::switchChanged(UISwitch& sender)
{
    if (const std::string* identifier = identifierForRow(sender.tag()))
        exclusion_table::storeExclusion(m_settings, defaults, *identifier, sender.isOn());
}

} // namespace tw
