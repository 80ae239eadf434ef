// whatIsSentController: what a check would send now, read as the daemon reads it and shown before
// anything is sent: the service's address and request key, the device's identifier (a digest,
// never the hash it is made from), the help flag, then every repository and every package with
// its version, those the exclusions leave out marked so. One windowed table of read-only rows.
#pragma once

#include "platform/pane_services.h"
#include "platform/preferences.h"
#include "shared/settings_queue.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

class whatIsSentController final : public PSViewController, public UITableViewDataSource, public UITableViewDelegate {
public:
    struct SentRow {
        std::string text;
        std::string detail;
        bool leftOut = false;
        bool operator==(const SentRow&) const = default;
    };

    explicit whatIsSentController(const PaneServices& services);

    void viewDidLoad() override;
    void setRootController(PSListController* rootController) override;
    void willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration) override;

    NSInteger numberOfSectionsInTableView(UITableView& tableView) override;
    NSInteger numberOfRowsInSection(UITableView& tableView, NSInteger section) override;
    double heightForHeaderInSection(UITableView& tableView, NSInteger section) override;
    double heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;
    std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

    const std::shared_ptr<UITableView>& tableView() const { return m_tableView; }
    const std::vector<SentRow>& rows() const { return m_rows; }

private:
    PaneServices m_services;
    std::shared_ptr<settings::ChangeQueue> m_settings; // the pane's view of the settings file
    std::shared_ptr<UITableView> m_tableView;
    std::vector<SentRow> m_rows; // the summary, the repositories, then the packages by identifier
};

} // namespace tw
