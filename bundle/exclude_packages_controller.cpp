#include "bundle/exclude_packages_controller.h"

#include "bundle/exclusion_table.h"
#include "bundle/pane_settings.h"

#include <optional>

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
    m_rows = m_services.files ? PackageRows::ofDatabase(*m_services.files) : PackageRows();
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
    return static_cast<NSInteger>(m_rows.size());
}

double excludePackagesController::heightForHeaderInSection(UITableView&, NSInteger)
{
    return exclusion_table::kSectionHeaderHeight;
}

double excludePackagesController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return exclusion_table::kRowHeight;
}

bool excludePackagesController::hasRow(NSInteger row) const
{
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size();
}

// Asked for only while the row is in view; the row's name and identifier are at hand.
std::shared_ptr<UITableViewCell> excludePackagesController::cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const NSInteger row = indexPath.row;
    std::string text;
    std::optional<std::string> identifier;
    if (hasRow(row)) {
        text = m_rows.name(static_cast<std::size_t>(row));
        identifier.emplace(m_rows.identifier(static_cast<std::size_t>(row)));
    }
    return exclusion_table::makeCell(text, row, identifier ? &*identifier : nullptr, defaults, weakSelfAs<PSViewController>(this),
        [this](UISwitch& sender) { switchChanged(sender); });
}

// A switch whose row no longer names a package (the rows were replaced) changes nothing.
void excludePackagesController::switchChanged(UISwitch& sender)
{
    if (hasRow(sender.tag()))
        exclusion_table::storeExclusion(m_settings, defaults, std::string(m_rows.identifier(static_cast<std::size_t>(sender.tag()))), sender.isOn());
}

} // namespace tw
