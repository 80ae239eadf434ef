// excludePackagesController: the screen on which the user leaves installed packages out of the
// daemon's checks, one switch per package; a switch that is on stores the package's identifier as
// a key of the settings file.
#pragma once

#include "platform/pane_services.h"
#include "shared/package_rows.h"
#include "shared/settings_queue.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"

#include <memory>
#include <string>

namespace tw {

class excludePackagesController final : public PSViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit excludePackagesController(const PaneServices& services);

    void viewDidLoad() override;
    void getPackages();
    void setRootController(PSListController* rootController) override;
    void willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration) override;

    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger numberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    double heightForHeaderInSection(UITableView& tableView, NSInteger section) override;
    double heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    void switchChanged(UISwitch& sender);

    const std::shared_ptr<UITableView>& tableView() const { return m_tableView; }
    void setTableView(std::shared_ptr<UITableView> tableView) { m_tableView = std::move(tableView); }
    const PackageRows& rows() const { return m_rows; }

private:
    bool hasRow(NSInteger row) const;

    PaneServices m_services;
    std::shared_ptr<settings::ChangeQueue> m_settings; // the process's one write path to the file
    PlistValue::Dict defaults;
    std::shared_ptr<UITableView> m_tableView;
    PackageRows m_rows;
};

} // namespace tw
