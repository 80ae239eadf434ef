// excludeReposController: the screen on which the user marks repositories of the sources list as
// excluded, one switch per repository URL; a switch that is on stores the URL as a key of the
// settings file. Repositories that the daemon's last check could not read say so beside the URL.
#pragma once

#include "platform/pane_services.h"
#include "shared/settings_queue.h"
#include "platform/plist_value.h"
#include "platform/preferences.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tw {

class excludeReposController final : public PSViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    explicit excludeReposController(const PaneServices& services);

    void viewDidLoad() override;
    void getRepos();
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
    const std::vector<std::string>& reposArray() const { return m_reposArray; }
    void setReposArray(std::vector<std::string> array) { m_reposArray = std::move(array); }

private:
    // The URL of a row; null for a row outside the list.
    const std::string* urlForRow(NSInteger row) const;

    PaneServices m_services;
    std::shared_ptr<settings::ChangeQueue> m_settings; // the process's one write path to the file
    PlistValue::Dict defaults;
    std::shared_ptr<UITableView> m_tableView;
    std::vector<std::string> m_reposArray;
    std::set<std::string> m_unreadable; // as the daemon recorded them when the view loaded
};

} // namespace tw
