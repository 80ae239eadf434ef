#include "bundle/exclude_repos_controller.h"

#include "bundle/exclusion_table.h"
#include "bundle/pane_settings.h"
#include "shared/check_status.h"
#include "shared/sources_list.h"

namespace tw {

namespace {
// Short, so that the URL beside it keeps its room in a narrow row.
constexpr const char* kUnreadableMark = "Unreadable";
}

excludeReposController::excludeReposController(const PaneServices& services)
    : m_services(services)
    , m_settings(pane_settings::queueFor(services))
{
}

// The list and the settings copy are taken once; the screen does not reread either while shown.
void excludeReposController::viewDidLoad()
{
    getRepos();
    defaults = exclusion_table::readDefaults(m_settings);
    const auto unreadable = readCheckStatus(defaults).unreadableAddresses;
    m_unreadable = std::set<std::string>(unreadable.begin(), unreadable.end());
    m_tableView = exclusion_table::addTable(*view(), weakSelfAs<UITableViewDelegate>(this), weakSelfAs<UITableViewDataSource>(this));
}

// UTF-8 only: a sources list in any other encoding gives no rows.
void excludeReposController::getRepos()
{
    std::optional<std::string> text;
    if (m_services.files)
        text = readSourcesListForScreen(*m_services.files);
    m_reposArray = text ? sortedRepositoryURLs(*text) : std::vector<std::string> {};
}

// The screen needs nothing of the root list.
void excludeReposController::setRootController(PSListController*) { }

void excludeReposController::willAnimateRotationToInterfaceOrientation(NSInteger, double)
{
    exclusion_table::rotate(m_services.device, m_tableView.get());
}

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
    return exclusion_table::kSectionHeaderHeight;
}

double excludeReposController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return exclusion_table::kRowHeight;
}

const std::string* excludeReposController::urlForRow(NSInteger row) const
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_reposArray.size())
        return nullptr;
    return &m_reposArray[static_cast<std::size_t>(row)];
}

// A URL listed twice makes two rows on one key; each shows the key's state when it is drawn.
std::shared_ptr<UITableViewCell> excludeReposController::cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const std::string* url = urlForRow(indexPath.row);
    auto cell = exclusion_table::makeCell(url ? *url : std::string(), indexPath.row, url, defaults, weakSelfAs<PSViewController>(this),
        [this](UISwitch& sender) { switchChanged(sender); });
    if (url && m_unreadable.count(*url) && cell->detailTextLabel()) {
        UILabel& detail = *cell->detailTextLabel();
        detail.setText(kUnreadableMark);
        detail.setTextColor(UIColor::redColor());
    }
    return cell;
}

void excludeReposController::switchChanged(UISwitch& sender)
{
    if (const std::string* url = urlForRow(sender.tag()))
        exclusion_table::storeExclusion(m_settings, defaults, *url, sender.isOn());
}

} // namespace tw
