/*
 * Builds, once when the view loads, the rows that show what a check would send, and serves them to
 * a one-section table whose sizes and rotation come from exclusion_table. viewDidLoad reads the
 * pane's current settings through its change queue, asks requestContents for the request,
 * translates the labels from the bundle's table and fills m_rows. The data-source methods then
 * only read m_rows by index.
 */
#include "bundle/what_is_sent_controller.h"

#include "bundle/bundle_names.h"
#include "bundle/exclusion_table.h"
#include "bundle/localization.h"
#include "bundle/pane_settings.h"
#include "shared/names.h"
#include "shared/request_contents.h"
#include "shared/settings_file.h"

#include <algorithm>

namespace tw {

namespace {

constexpr const char* kCellReuseIdentifier = "sent";
// The counts line; its marks are replaced by the numbers, wherever a translation puts them.
constexpr const char* kCountsKey = "SENT_COUNTS";

// Each mark is replaced once, at its first place, and a translation that leaves a mark out leaves
// that number out. For 23 sent and 2 left out, the default text gives "23 sent, 2 left out".
std::string counts(const LocalizationTable& table, std::size_t sent, std::size_t leftOut)
{
    std::string text = table.localizedStringForKey(kCountsKey, "%sent sent, %left left out");
    auto put = [&text](std::string_view mark, std::size_t value) {
        if (auto at = text.find(mark); at != std::string::npos)
            text.replace(at, mark.size(), std::to_string(value));
    };
    put("%sent", sent);
    put("%left", leftOut);
    return text;
}

} // namespace

whatIsSentController::whatIsSentController(const PaneServices& services)
    : m_services(services)
    , m_settings(pane_settings::queueFor(services))
{
}

// Read once, as a check would read the files now (with the pane's own queued changes); the screen
// does not reread while shown.
void whatIsSentController::viewDidLoad()
{
    const settings::Dict& settingsNow = pane_settings::current(m_settings);
    // When the key is absent or does not read as a bool, Help Improve counts as off.
    const bool helpImprove = settings::boolValue(valueFor(settingsNow, names::kHelpImprove)).value_or(false);
    RequestContents contents;
    // Without file access the summary rows are still made, from a default RequestContents.
    if (m_services.files)
        contents = requestContents(*m_services.files, &settingsNow, helpImprove);
    const LocalizationTable table = LocalizationTable::bundleWithPath(m_services.files, bundle_names::kBundlePath);
    auto tr = [&table](const char* text) { return table.localizedStringForKey(text, text); };
    // Translated once and shared by every left-out row.
    const std::string leftOut = tr("Left Out");

    m_rows.clear();
    // Six summary rows, plus one per repository and package, sent or left out.
    m_rows.reserve(6 + contents.repositories.size() + contents.leftOutRepositories.size() + contents.packages.size()
        + contents.leftOutPackages.size());
    m_rows.push_back({ tr("Service"), contents.serviceAddress });
    m_rows.push_back({ tr("Key"), contents.requestKey });
    m_rows.push_back({ tr("ID"), contents.clientIdentifier });
    m_rows.push_back({ tr("Help Improve"), contents.helpImprove ? "TRUE" : "FALSE" });
    m_rows.push_back({ tr("Repositories"), counts(table, contents.repositories.size(), contents.leftOutRepositories.size()) });
    m_rows.push_back({ tr("Packages"), counts(table, contents.packages.size(), contents.leftOutPackages.size()) });
    for (auto& pair : contents.repositories)
        m_rows.push_back({ std::move(pair.url), {} });
    for (auto& pair : contents.leftOutRepositories)
        m_rows.push_back({ std::move(pair.url), leftOut, true });
    const std::size_t firstPackage = m_rows.size();
    for (auto& package : contents.packages)
        m_rows.push_back({ std::move(package.identifier), std::move(package.version) });
    for (auto& package : contents.leftOutPackages)
        m_rows.push_back({ std::move(package.identifier), leftOut, true });
    // Only the package rows from firstPackage on are sorted, by identifier. Sent and left-out
    // packages therefore end up in one alphabetical list.
    std::sort(m_rows.begin() + static_cast<std::ptrdiff_t>(firstPackage), m_rows.end(),
        [](const SentRow& a, const SentRow& b) { return a.text < b.text; });

    // The table is made only after m_rows is full.
    m_tableView = exclusion_table::addTable(*view(), weakSelfAs<UITableViewDelegate>(this), weakSelfAs<UITableViewDataSource>(this));
}

// The screen needs nothing of the root list.
void whatIsSentController::setRootController(PSListController*) { }

void whatIsSentController::willAnimateRotationToInterfaceOrientation(NSInteger, double)
{
    // m_tableView is null until viewDidLoad has run.
    exclusion_table::rotate(m_services.device, m_tableView.get());
}

NSInteger whatIsSentController::numberOfSectionsInTableView(UITableView&)
{
    return 1;
}

NSInteger whatIsSentController::numberOfRowsInSection(UITableView&, NSInteger)
{
    return static_cast<NSInteger>(m_rows.size());
}

double whatIsSentController::heightForHeaderInSection(UITableView&, NSInteger)
{
    return exclusion_table::kSectionHeaderHeight;
}

double whatIsSentController::heightForRowAtIndexPath(UITableView&, NSIndexPath)
{
    return exclusion_table::kRowHeight;
}

// Read-only: the text on the left, the value or the left-out mark on the right, no switch.
std::shared_ptr<UITableViewCell> whatIsSentController::cellForRowAtIndexPath(UITableView&, NSIndexPath indexPath)
{
    const NSInteger row = indexPath.row;
    // A row outside m_rows gives an empty cell instead of an out-of-range read.
    const SentRow* sent = row >= 0 && static_cast<std::size_t>(row) < m_rows.size() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, kCellReuseIdentifier);
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);
    cell->textLabel()->setText(sent ? sent->text : std::string());
    cell->textLabel()->setNumberOfLines(1);
    cell->detailTextLabel()->setText(sent ? sent->detail : std::string());
    // Each call makes a new cell, so the red text of a left-out row never carries over to another
    // row.
    if (sent && sent->leftOut)
        cell->detailTextLabel()->setTextColor(UIColor::redColor());
    return cell;
}

} // namespace tw
