// skippedUpdatesController: the screen of the versions the user chose to skip from a notice, one
// row per package with the version skipped; a switch that is turned off lets that version be
// notified again.
#pragma once

#include "platform/pane_services.h"
#include "platform/preferences.h"
#include "shared/settings_queue.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

class skippedUpdatesController final : public PSViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    struct SkippedRow {
        std::string identifier;
        std::string version;
        std::string name; // the package database's name, else the identifier
        bool skipped = true; // as the switch shows it
        bool operator==(const SkippedRow&) const = default;
    };

    explicit skippedUpdatesController(const PaneServices& services);

    void viewDidLoad() override;
    void setRootController(PSListController* rootController) override;
    void willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration) override;

    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger numberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    double heightForHeaderInSection(UITableView& tableView, NSInteger section) override;
    double heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    void switchChanged(UISwitch& sender);

    const std::shared_ptr<UITableView>& tableView() const { return m_tableView; }
    const std::vector<SkippedRow>& rows() const { return m_rows; }

private:
    SkippedRow* rowAt(NSInteger row);

    PaneServices m_services;
    std::shared_ptr<settings::ChangeQueue> m_settings; // the process's one write path to the file
    std::shared_ptr<UITableView> m_tableView;
    std::vector<SkippedRow> m_rows; // by name, then identifier
};

} // namespace tw
