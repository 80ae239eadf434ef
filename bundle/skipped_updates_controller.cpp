#include "bundle/skipped_updates_controller.h"

#include "bundle/exclusion_table.h"
#include "bundle/pane_settings.h"
#include "shared/names.h"
#include "shared/notice_answers.h"
#include "shared/package_database.h"

#include <algorithm>
#include <set>

namespace tw {

namespace {

constexpr const char* kCellReuseIdentifier = "skipped";

// Applied to the file as it is when written: only this package's entry changes, so versions the
// daemon skipped meanwhile stay skipped. Turning off removes the entry only while it still holds the
// version shown: a newer version skipped since is another choice. An empty table leaves the file.
void storeSkip(const std::shared_ptr<settings::ChangeQueue>& queue, const skippedUpdatesController::SkippedRow& row)
{
    if (!queue)
        return;
    queue->add([identifier = row.identifier, version = row.version, skipped = row.skipped](settings::Dict& dict) {
        VersionTable table = versionTableOf(valueFor(dict, names::kSkippedUpdates));
        if (skipped)
            table.insert_or_assign(identifier, version);
        else if (auto entry = table.find(identifier); entry != table.end() && entry->second == version)
            table.erase(entry);
        if (table.empty())
            dict.erase(names::kSkippedUpdates);
        else
            dict.insert_or_assign(names::kSkippedUpdates, versionTableValue(table));
    });
    queue->writeNow();
}

} // namespace

skippedUpdatesController::skippedUpdatesController(const PaneServices& services)
    : m_services(services)
    , m_settings(pane_settings::queueFor(services))
{
}

// Read once: the screen shows the skips as they were when it opened, and a switch turned off stays
// listed so it can be turned back on.
void skippedUpdatesController::viewDidLoad()
{
    const VersionTable skipped = versionTableOf(valueFor(pane_settings::current(m_settings), names::kSkippedUpdates));
    std::map<std::string, std::string> names;
    if (m_services.files && !skipped.empty()) {
        std::set<std::string> identifiers;
        for (const auto& entry : skipped)
            identifiers.insert(entry.first);
        names = displayNamesOf(readPackageDatabaseText(*m_services.files), identifiers);
    }
    m_rows.clear();
    for (const auto& [identifier, version] : skipped) {
        const auto name = names.find(identifier);
        m_rows.push_back({ identifier, version, name != names.end() ? name->second : identifier, true });
    }
    std::stable_sort(m_rows.begin(), m_rows.end(), [](const SkippedRow& a, const SkippedRow& b) { return a.name < b.name; });
    m_tableView = exclusion_table::addTable(*view(), weakSelfAs<UITableViewDelegate>(this), weakSelfAs<UITableViewDataSource>(this));
}

// The screen needs nothing of the root list.
void skippedUpdatesController::setRootController(PSListController*) { }

void skippedUpdatesController::willAnimateRotationToInterfaceOrientation(NSInteger, double)
{
    exclusion_table::rotate(m_services.device, m_tableView.get());
}

NSInteger skippedUpdatesController::numberOfSectionsInTableView(UITableView&)
{
    return 1;
}

NSInteger skippedUpdatesController::numberOfRowsInSection(UITableView&, NSInteger)
{
    return static_cast<NSInteger>(m_rows.size());
}

double skippedUpdatesController::heightForHeaderInSection(UITableView&, NSInteger)
{
    return exclusion_table::kSectionHeaderHeight;
}

double skippedUpdatesController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return exclusion_table::kRowHeight;
}

skippedUpdatesController::SkippedRow* skippedUpdatesController::rowAt(NSInteger row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size())
        return nullptr;
    return &m_rows[static_cast<std::size_t>(row)];
}

// The name on the left, the skipped version beside the switch.
std::shared_ptr<UITableViewCell> skippedUpdatesController::cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const SkippedRow* row = rowAt(indexPath.row);
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, kCellReuseIdentifier);
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    cell->textLabel()->setText(row ? row->name : std::string());
    cell->textLabel()->setNumberOfLines(1);
    cell->detailTextLabel()->setText(row ? row->version : std::string());
    auto toggle = std::make_shared<UISwitch>(CGRect {});
    toggle->setTag(indexPath.row);
    toggle->setOn(row && row->skipped, false);
    toggle->setEnabled(row != nullptr);
    toggle->addTarget(weakSelfAs<PSViewController>(this), exclusion_table::kSwitchAction, [this](UISwitch& sender) { switchChanged(sender); });
    cell->setAccessoryView(toggle);
    return cell;
}

void skippedUpdatesController::switchChanged(UISwitch& sender)
{
    SkippedRow* row = rowAt(sender.tag());
    if (!row || row->skipped == sender.isOn())
        return;
    row->skipped = sender.isOn();
    storeSkip(m_settings, *row);
}

} // namespace tw
