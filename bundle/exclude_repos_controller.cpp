#include "bundle/exclude_repos_controller.h"

namespace tw {

excludeReposController::excludeReposController(const PaneServices& services)
    : m_services(services)
{
}

// TODO(excluded repositories): URL list, settings copy, the table by device and orientation.
void excludeReposController::viewDidLoad() { }

// TODO(excluded repositories): the sorted repository URLs of the sources list.
void excludeReposController::getRepos() { }

// The screen needs nothing of the root list.
void excludeReposController::setRootController(PSListController*) { }

// TODO(excluded repositories): on an iPad, record the orientation and give the table its frame.
void excludeReposController::willAnimateRotationToInterfaceOrientation(NSInteger, double) { }

NSInteger excludeReposController::numberOfSectionsInTableView(UITableView&)
{
    return 1;
}

NSInteger excludeReposController::numberOfRowsInSection(UITableView&, NSInteger)
{
    return static_cast<NSInteger>(m_reposArray.size());
}

double excludeReposController::heightForHeaderInSection(UITableView&, NSInteger)
{
    return 10.0;
}

double excludeReposController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return 44.0;
}

// TODO(excluded repositories): a new cell with the URL and a switch showing the mark.
std::shared_ptr<UITableViewCell> excludeReposController::cellForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, "cell");
}

// TODO(excluded repositories): set or remove the URL's key under the writers' lock.
void excludeReposController::switchChanged(UISwitch&) { }

} // namespace tw
