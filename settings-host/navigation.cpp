/*
 * Keeps the pane's stack of screens and turns each request into a step on it. `open` empties the
 * stack and pushes either a list screen from the bundle's principal class or a message screen.
 * `select` pushes a choice, list or table screen above a list screen, or goes back to the one
 * already opened from that row. `setSwitch`, `setTime`, `choose` and `flip` hand the user's edits
 * to the screen's controller or to a switch on screen, and `close` and `popAbove` unwind the
 * stack. Each pushed screen gets the next id, which `find` looks up; every refusal has a sentence
 * from `describe`.
 */
#include "settings-host/navigation.h"

#include <algorithm>
#include <variant>

namespace tw::host {

namespace {

// Duration handed to `willAnimateRotationToInterfaceOrientation` when a pad's top list or table
// screen is rotated.
constexpr double kRotationSeconds = 0.4;
// 1440: `setTime` accepts 0 to 1439, so 1440 itself is refused.
constexpr std::int64_t kMinutesPerDay = 24 * 60;

// The row a request names on a list screen, or why there is none.
std::variant<std::shared_ptr<PSSpecifier>, Refusal> listRow(const Screen& screen, std::int64_t index)
{
    // The kind is checked before the index, so any index on a non-list screen gives `NotAList`.
    if (screen.kind() != ScreenKind::List)
        return Refusal::NotAList;
    const SpecifierArray& rows = screen.rows();
    // The sign is checked before the unsigned cast, so -1 cannot wrap to a huge value; with 3
    // rows, indexes 0 to 2 pass and 3 gives `NoSuchRow`.
    if (index < 0 || static_cast<std::uint64_t>(index) >= rows.size())
        return Refusal::NoSuchRow;
    return rows[static_cast<std::size_t>(index)];
}

} // namespace

// Depth first, in subview order: each subview is checked, then searched inside, before its next
// sibling; null when the tree has no table view.
std::shared_ptr<UITableView> findTableView(const UIView& view)
{
    for (const auto& sub : view.subviews()) {
        if (sub->kind() == UIViewKind::TableView)
            return std::static_pointer_cast<UITableView>(sub);
        if (auto inner = findTableView(*sub))
            return inner;
    }
    return nullptr;
}

const char* describe(Refusal refusal)
{
    switch (refusal) {
    case Refusal::NotAList:
        return "this screen has no rows of settings";
    case Refusal::NoSuchRow:
        return "row out of range";
    case Refusal::NotASwitchRow:
        return "this row is not a switch";
    case Refusal::NotATimeRow:
        return "this row is not a time";
    case Refusal::NoSuchTime:
        return "a time is minutes after midnight, 0 to 1439";
    case Refusal::NotSelectable:
        return "this row does nothing when chosen";
    case Refusal::NotAChooser:
        return "this screen offers no choice";
    case Refusal::NoSuchChoice:
        return "choice out of range";
    case Refusal::NotATable:
        return "this screen has no table";
    case Refusal::NoSwitchInRow:
        return "this row has no switch";
    case Refusal::NoScreenClass:
        return "the bundle has no class for this row's screen";
    case Refusal::TooManyScreens:
        return "too many screens are open; go back first";
    }
    // Reached only for a value outside the cases listed above.
    return "refused";
}

const SpecifierArray& Screen::rows() const
{
    // A static empty array lets callers always get a reference, including for choice screens,
    // which share a list controller but are not of the List kind.
    static const SpecifierArray none;
    return m_list && m_kind == ScreenKind::List ? m_list->specifiers() : none;
}

PSTableCustomCell* Screen::customCell(PSSpecifier& row)
{
    // Cached per row address; a row whose cell class is missing caches null, so the class is not
    // looked up again for it.
    auto it = m_customCells.find(&row);
    if (it == m_customCells.end()) {
        const BundleClass* cellClass = m_bundle ? m_bundle->classes->find(row.cellClass()) : nullptr;
        std::shared_ptr<PSTableCustomCell> cell = cellClass && cellClass->initWithSpecifier ? cellClass->initWithSpecifier(row) : nullptr;
        it = m_customCells.emplace(&row, std::move(cell)).first;
    }
    return it->second.get();
}

NSInteger Screen::rowCount() const
{
    // Only section 0 is counted; no table, no data source, no sections or a negative count all
    // give 0.
    auto dataSource = m_table ? m_table->dataSource() : nullptr;
    if (!dataSource || dataSource->numberOfSectionsInTableView(*m_table) <= 0)
        return 0;
    return std::max<NSInteger>(0, dataSource->numberOfRowsInSection(*m_table, 0));
}

std::shared_ptr<UITableViewCell> Screen::cell(NSInteger row) const
{
    auto dataSource = m_table ? m_table->dataSource() : nullptr;
    return dataSource ? dataSource->cellForRowAtIndexPath(*m_table, { 0, row }) : nullptr;
}

CGRect Screen::tableFrame() const
{
    // Screens without a table report their controller's view frame instead.
    return m_table ? m_table->frame() : m_controller->view()->frame();
}

Navigation::Navigation(const DeviceProfile& profile, std::size_t maxScreens)
    : m_profile(profile)
    , m_maxScreens(maxScreens)
{
}

Navigation::~Navigation()
{
    // Screens go top first, as a navigation stack unwinds.
    while (!m_stack.empty())
        m_stack.pop_back();
}

Screen* Navigation::find(std::uint64_t id) const
{
    for (const auto& screen : m_stack)
        if (screen->m_id == id)
            return screen.get();
    return nullptr;
}

Screen& Navigation::push(std::unique_ptr<Screen> screen)
{
    // Ids only grow, so the id of a closed screen never names a later one and `find` returns null
    // for it.
    screen->m_id = m_nextId++;
    m_stack.push_back(std::move(screen));
    return *m_stack.back();
}

void Navigation::popAbove(const Screen& screen)
{
    while (!m_stack.empty() && m_stack.back().get() != &screen)
        m_stack.pop_back();
}

std::unique_ptr<Screen> Navigation::message(const std::string& title, std::string text) const
{
    auto screen = std::make_unique<Screen>();
    screen->m_kind = ScreenKind::Message;
    screen->m_title = title;
    screen->m_message = std::move(text);
    return screen;
}

Screen& Navigation::open(const std::string& title, const std::variant<const LoadedBundle*, std::string>& bundle)
{
    // Opening always starts a fresh stack, top screen first.
    while (!m_stack.empty())
        m_stack.pop_back();
    // A string in place of a bundle is the reason it could not be loaded, shown as a message
    // screen.
    if (const auto* why = std::get_if<std::string>(&bundle))
        return push(message(title, *why));
    const LoadedBundle* loaded = std::get<const LoadedBundle*>(bundle);
    // A new controller for every opening, as the Settings app makes one each time.
    std::shared_ptr<PSViewController> controller = loaded->classes->find(loaded->principalClass)->newController();
    if (!controller || !controller->asListController())
        return push(message(title, "The bundle's principal class " + loaded->principalClass + " is not a list of settings."));
    // The view is sized to the device's detail width and height before it loads.
    controller->view()->setFrame({ 0, 0, m_profile.detailWidth(), m_profile.height() });
    controller->loadViewIfNeeded();
    auto screen = std::make_unique<Screen>();
    screen->m_kind = ScreenKind::List;
    screen->m_title = title;
    screen->m_list = controller->asListController();
    screen->m_controller = std::move(controller);
    screen->m_bundle = loaded;
    return push(std::move(screen));
}

std::variant<Screen*, Refusal> Navigation::select(Screen& screen, std::int64_t index)
{
    auto found = listRow(screen, index);
    if (auto* refusal = std::get_if<Refusal>(&found))
        return *refusal;
    const std::shared_ptr<PSSpecifier> specifier = std::get<std::shared_ptr<PSSpecifier>>(std::move(found));
    const auto row = static_cast<std::size_t>(index);
    const PSCellType type = specifier->cellType();
    // A button runs its action; the answer is whatever screen is on top afterwards.
    if (type == PSCellType::Button) {
        screen.m_list->performAction(*specifier);
        return top();
    }
    if (type != PSCellType::LinkList && type != PSCellType::Link)
        return Refusal::NotSelectable;

    // The screen this row opened is still there, right above: go back to it.
    auto self = std::find_if(m_stack.begin(), m_stack.end(), [&screen](const auto& s) { return s.get() == &screen; });
    // Example: row 2 of screen 4 opened screen 5 (parent 4, parent row 2); choosing row 2 again
    // closes whatever is above 5 and answers with 5 without making a new screen.
    if (self + 1 < m_stack.end() && (*(self + 1))->m_parent == screen.m_id && (*(self + 1))->m_parentRow == row) {
        popAbove(**(self + 1));
        return top();
    }
    // Anything above this screen is closed first, so the limit counts only the remaining depth:
    // with a limit of 8 and 8 screens left, the push is refused.
    popAbove(screen);
    if (m_stack.size() >= m_maxScreens)
        return Refusal::TooManyScreens;

    auto pushed = std::make_unique<Screen>();
    pushed->m_title = specifier->name().value_or("");
    pushed->m_bundle = screen.m_bundle;
    pushed->m_parent = screen.m_id;
    pushed->m_parentRow = row;
    // A choice screen shares its parent's controller and list, so the chosen value is written
    // through the parent's list controller.
    if (type == PSCellType::LinkList) {
        pushed->m_kind = ScreenKind::Choice;
        pushed->m_controller = screen.m_controller;
        pushed->m_list = screen.m_list;
        pushed->m_choiceRow = specifier;
        return &push(std::move(pushed));
    }
    // `detail()` names the class of the screen to open; without a bundle, a class or a factory the
    // row is refused.
    const BundleClass* detail = screen.m_bundle ? screen.m_bundle->classes->find(specifier->detail()) : nullptr;
    std::shared_ptr<PSViewController> controller = detail && detail->newController ? detail->newController() : nullptr;
    if (!controller)
        return Refusal::NoScreenClass;
    // The new controller gets the list it was opened from as its root controller, before its view
    // is sized and loaded.
    controller->setRootController(screen.m_list);
    controller->view()->setFrame({ 0, 0, m_profile.detailWidth(), m_profile.height() });
    controller->loadViewIfNeeded();
    pushed->m_list = controller->asListController();
    // A controller that is not a list of settings becomes a Table screen; its table is the first
    // table view in its view tree, possibly none.
    pushed->m_kind = pushed->m_list ? ScreenKind::List : ScreenKind::Table;
    if (!pushed->m_list)
        pushed->m_table = findTableView(*controller->view());
    pushed->m_controller = std::move(controller);
    return &push(std::move(pushed));
}

std::optional<Refusal> Navigation::setSwitch(Screen& screen, std::int64_t index, bool on)
{
    auto found = listRow(screen, index);
    if (auto* refusal = std::get_if<Refusal>(&found))
        return *refusal;
    PSSpecifier& row = *std::get<std::shared_ptr<PSSpecifier>>(found);
    if (row.cellType() != PSCellType::Switch)
        return Refusal::NotASwitchRow;
    // Switch rows are written as a boolean.
    screen.m_list->performSetter(row, PlistValue(on));
    return std::nullopt;
}

std::optional<Refusal> Navigation::setTime(Screen& screen, std::int64_t index, std::int64_t minutes)
{
    auto found = listRow(screen, index);
    if (auto* refusal = std::get_if<Refusal>(&found))
        return *refusal;
    PSSpecifier& row = *std::get<std::shared_ptr<PSSpecifier>>(found);
    if (row.cellType() != PSCellType::TimePicker)
        return Refusal::NotATimeRow;
    if (minutes < 0 || minutes >= kMinutesPerDay)
        return Refusal::NoSuchTime;
    // The time is written as whole minutes after midnight, e.g. 7:30 as 450.
    screen.m_list->performSetter(row, PlistValue(minutes));
    return std::nullopt;
}

std::optional<Refusal> Navigation::choose(Screen& screen, std::int64_t index)
{
    if (screen.m_kind != ScreenKind::Choice)
        return Refusal::NotAChooser;
    // The index picks from the choice row's own values, and that value, not the index, is passed
    // to the setter.
    const PlistValue::Array& values = screen.m_choiceRow->values();
    if (index < 0 || static_cast<std::uint64_t>(index) >= values.size())
        return Refusal::NoSuchChoice;
    screen.m_list->performSetter(*screen.m_choiceRow, values[static_cast<std::size_t>(index)]);
    return std::nullopt;
}

std::optional<Refusal> Navigation::flip(Screen& screen, std::int64_t row, bool on)
{
    if (screen.m_kind != ScreenKind::Table)
        return Refusal::NotATable;
    // Bounds come from the table's data source, not from the specifiers, since a Table screen has
    // none.
    if (row < 0 || row >= screen.rowCount())
        return Refusal::NoSuchRow;
    // The switch of the cell on screen is the one the user flips.
    std::shared_ptr<UITableViewCell> cell = screen.cell(static_cast<NSInteger>(row));
    auto accessory = cell ? cell->accessoryView() : nullptr;
    if (!accessory || accessory->kind() != UIViewKind::Switch)
        return Refusal::NoSwitchInRow;
    auto& toggle = static_cast<UISwitch&>(*accessory);
    // `userSetOn` runs only when the state actually changes; asking for the current state does
    // nothing and still succeeds.
    if (toggle.isOn() != on)
        toggle.userSetOn(on);
    return std::nullopt;
}

void Navigation::close(Screen& screen)
{
    // Removes the screen and everything above it; a screen no longer on the stack empties it
    // instead, since `popAbove` never finds it.
    popAbove(screen);
    if (!m_stack.empty())
        m_stack.pop_back();
}

void Navigation::rotated()
{
    Screen* screen = top();
    // Only pads react; message and choice screens on top are left alone.
    if (!m_profile.isPad() || !screen)
        return;
    if (screen->m_kind == ScreenKind::List || screen->m_kind == ScreenKind::Table)
        screen->m_controller->willAnimateRotationToInterfaceOrientation(static_cast<NSInteger>(m_profile.orientation), kRotationSeconds);
}

} // namespace tw::host
