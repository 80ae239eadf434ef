/*
 * Serves a Settings pane host over HTTP: opening a preference entry loads its bundle and starts a
 * stack of screens (lists, tables, choosers and messages), each named in later requests by a
 * numeric id. Reading a screen calls into the bundle's controllers as it draws. List values come
 * from getters on every draw, and table rows come from the data source only for the rows a request
 * asks for. Writes run setters, actions, switch flips, alert presses and mail results. Most
 * answers also carry the effects the host has gathered (alerts, a mail sheet, played sounds), so
 * the client sees what the controllers set off. Ids come from a counter that only increases, so a
 * request for a closed screen gets a 404 instead of reaching a newer one.
 */
#include "settings-host/pane_host.h"

#include "platform/linux/device_root.h"
#include "settings-host/wav_preview.h"
#include "shared/settings_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tw::host {

namespace {

// The status bar and the navigation bar over the top of every screen.
constexpr double kBarsHeight = 64;
// One request asks for at most this many table rows.
constexpr NSInteger kMaxRowsPerRequest = 500;
// How long, in seconds, the rotation animation that the top controller is told about lasts.
constexpr double kRotationSeconds = 0.4;

// Shows a setting's value as text: strings as they are, integers in decimal, reals with printf's
// %g (six significant digits, so 3.14159265 gives "3.14159" and 1e-7 gives "1e-07"), booleans as
// YES or NO, and any other kind as an empty string.
std::string valueText(const PlistValue& value)
{
    if (const std::string* s = value.string())
        return *s;
    if (const std::int64_t* i = value.integer())
        return std::to_string(*i);
    if (const double* d = value.real()) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", *d);
        return buffer;
    }
    if (const bool* b = value.boolean())
        return *b ? "YES" : "NO";
    return {};
}

// Chooser values compare as numbers when both are numbers, so a stored 3.0 selects the title of 3.
bool sameChoice(const PlistValue& a, const PlistValue& b)
{
    // Integers, reals and booleans all count as numbers here and are compared through their real
    // value; anything else falls back to plain equality.
    auto number = [](const PlistValue& v) -> std::optional<double> {
        if (v.isInteger() || v.isReal() || v.isBool())
            return settings::realValue(&v);
        return std::nullopt;
    };
    if (auto x = number(a), y = number(b); x && y)
        return *x == *y;
    return a == b;
}

// Turns a colour with components from 0 to 1 into CSS rgba text. Each of red, green and blue is
// scaled to 0–255 and rounded, and alpha is written with three significant digits. For example,
// {1, 0.5, 0, 1} gives rgba(255,128,0,1), since 127.5 rounds up to 128.
std::string cssColor(const UIColor& c)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", static_cast<int>(std::lround(c.red * 255)),
        static_cast<int>(std::lround(c.green * 255)), static_cast<int>(std::lround(c.blue * 255)), c.alpha);
    return buffer;
}

// Left and any value not named in the switch both map to "left".
const char* alignmentName(NSTextAlignment alignment)
{
    switch (alignment) {
    case NSTextAlignment::Center:
        return "center";
    case NSTextAlignment::Right:
        return "right";
    case NSTextAlignment::Left:
        break;
    }
    return "left";
}

// The cell kind the client draws. Group rows, static text and any type not listed all come out as
// "text".
const char* cellKindName(PSCellType type)
{
    switch (type) {
    case PSCellType::Switch:
        return "switch";
    case PSCellType::LinkList:
        return "choice";
    case PSCellType::TitleValue:
        return "value";
    case PSCellType::Button:
        return "button";
    case PSCellType::Link:
        return "link";
    case PSCellType::Custom:
        return "custom";
    case PSCellType::Group:
    case PSCellType::StaticText:
        break;
    }
    return "text";
}

// The row's title for a value: the first key in its title dictionary that matches under
// sameChoice. It is empty when there is no dictionary or no key matches, and callers then fall
// back to valueText.
std::optional<std::string> titleFor(const PSSpecifier& row, const PlistValue& value)
{
    if (const auto& titles = row.titleDictionary()) {
        for (const auto& [key, title] : *titles)
            if (sameChoice(key, value))
                return title;
    }
    return std::nullopt;
}

HttpResponse badRequest(const std::string& why)
{
    return HttpResponse::text(400, why);
}

HttpResponse noScreen()
{
    return HttpResponse::text(404, "no such screen (it was closed)");
}

// Writes only the four keys, so the caller must already have opened the JSON object they go into.
void writeRect(JsonWriter& json, const CGRect& r)
{
    json.Key("x");
    json.Double(r.x);
    json.Key("y");
    json.Double(r.y);
    json.Key("width");
    json.Double(r.width);
    json.Key("height");
    json.Double(r.height);
}

} // namespace

// Searches depth first in subview order, testing each child before descending into it, and returns
// the first table found. The view passed in is never tested itself.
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

PaneHost::PaneHost(Files& files, const PaneServices& services, DeviceProfile& device, Effects& effects,
    HostAlertPresenter& alerts, HostMailComposer& mail, HostSystemSound& sound, UrlOpener& opener)
    : m_files(files)
    , m_device(device)
    , m_effects(effects)
    , m_alerts(alerts)
    , m_mail(mail)
    , m_sound(sound)
    , m_opener(opener)
    , m_loader(files, services)
{
}

// Unlike open() and close(), this does not write effects, since no request is being answered.
PaneHost::~PaneHost()
{
    // Screens go top first, as a navigation stack unwinds.
    while (!m_stack.empty())
        m_stack.pop_back();
}

// A linear search of the stack. A screen that was closed is gone from it, so its id finds nothing.
PaneHost::Screen* PaneHost::find(std::uint64_t id)
{
    for (auto& screen : m_stack)
        if (screen->id == id)
            return screen.get();
    return nullptr;
}

// The screen is moved to the heap, so the reference returned stays valid while the vector grows,
// for as long as the screen stays on the stack.
PaneHost::Screen& PaneHost::push(Screen screen)
{
    screen.id = m_nextId++;
    m_stack.push_back(std::make_unique<Screen>(std::move(screen)));
    return *m_stack.back();
}

// Every earlier screen is popped before the bundle loads, so a failed load still leaves only the
// message screen on the stack.
HttpResponse PaneHost::open(const PreferenceEntry& entry)
{
    while (!m_stack.empty())
        m_stack.pop_back();
    auto loaded = m_loader.load(entry.bundlePath);
    // The loader answers with a reason string when the bundle cannot be loaded; that reason
    // becomes the text of a message screen.
    if (auto* why = std::get_if<std::string>(&loaded)) {
        Screen message;
        message.kind = Kind::Message;
        message.title = entry.label;
        message.message = *why;
        return answer(&push(std::move(message)));
    }
    const LoadedBundle* bundle = std::get<const LoadedBundle*>(loaded);
    // A new controller for every opening, as the Settings app makes one each time.
    std::shared_ptr<PSViewController> controller = bundle->classes->find(bundle->principalClass)->newController();
    // The bundle's principal controller must be a list controller; anything else is shown as a
    // message screen naming the class.
    if (!controller || !controller->asListController()) {
        Screen message;
        message.kind = Kind::Message;
        message.title = entry.label;
        message.message = "The bundle's principal class " + bundle->principalClass + " is not a list of settings.";
        return answer(&push(std::move(message)));
    }
    // The frame is set before the view loads, so the controller lays out at the device's full
    // screen size.
    controller->view()->setFrame({ 0, 0, screenWidth(), m_device.height() });
    controller->loadViewIfNeeded();
    Screen screen;
    screen.kind = Kind::List;
    screen.title = entry.label;
    screen.controller = std::move(controller);
    screen.bundle = bundle;
    return answer(&push(std::move(screen)));
}

// Draws one screen alone, without the effects that actions return.
HttpResponse PaneHost::screen(std::uint64_t id)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    JsonBuffer buffer;
    JsonWriter json(buffer);
    writeScreen(json, *screen);
    return jsonResponse(buffer);
}

// Puts the screen, when there is one, under the given key, and always adds the effects. A null
// screen gives an answer with effects only.
HttpResponse PaneHost::answer(Screen* screen, const char* key)
{
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    if (screen) {
        json.Key(key);
        writeScreen(json, *screen);
    }
    json.Key("effects");
    writeEffects(json);
    json.EndObject();
    return jsonResponse(buffer);
}

HttpResponse PaneHost::effectsOnly()
{
    return answer(nullptr);
}

// Every kind writes id and title first; the kind-specific writers then add a "kind" key and their
// own content to the same object.
void PaneHost::writeScreen(JsonWriter& json, Screen& screen)
{
    json.StartObject();
    json.Key("id");
    json.Uint64(screen.id);
    json.Key("title");
    writeString(json, screen.title);
    switch (screen.kind) {
    case Kind::List:
        writeList(json, screen);
        break;
    case Kind::Table:
        writeTable(json, screen);
        break;
    case Kind::Choice:
        writeChoice(json, screen);
        break;
    case Kind::Message:
        json.Key("kind");
        json.String("message");
        json.Key("message");
        writeString(json, screen.message);
        break;
    }
    json.EndObject();
}

// Splits the flat specifier list into groups. Rows before the first group row go into a group with
// no header. Each group row starts a new group, headed by its name when that name is non-empty,
// and the group's footerText is written after its rows. For example, [switch A, group G, button B]
// gives [{rows:[A]}, {header:G, rows:[B]}]. An empty list gives an empty groups array.
void PaneHost::writeList(JsonWriter& json, Screen& screen)
{
    PSListController& list = *screen.controller->asListController();
    json.Key("kind");
    json.String("list");
    json.Key("groups");
    json.StartArray();
    bool groupOpen = false;
    // Closes the rows array and the group object only when a group is open, so the call after the
    // loop is harmless when the list has no rows.
    auto closeGroup = [&](const PSSpecifier* group) {
        if (!groupOpen)
            return;
        json.EndArray();
        if (group) {
            if (const std::string* footer = group->stringProperty("footerText")) {
                json.Key("footer");
                writeString(json, *footer);
            }
        }
        json.EndObject();
        groupOpen = false;
    };
    const SpecifierArray& rows = list.specifiers();
    const PSSpecifier* currentGroup = nullptr;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PSSpecifier& row = *rows[i];
        if (row.cellType() == PSCellType::Group || !groupOpen) {
            closeGroup(currentGroup);
            currentGroup = row.cellType() == PSCellType::Group ? &row : nullptr;
            json.StartObject();
            if (currentGroup && currentGroup->name() && !currentGroup->name()->empty()) {
                json.Key("header");
                writeString(json, *currentGroup->name());
            }
            json.Key("rows");
            json.StartArray();
            groupOpen = true;
            if (row.cellType() == PSCellType::Group)
                continue;
        }
        // The index written is the row's position in the full specifier array, group rows
        // included, and it is the same index set and select expect back.
        writeRow(json, screen, list, i, row);
    }
    closeGroup(currentGroup);
    json.EndArray();
}

void PaneHost::writeRow(JsonWriter& json, Screen& screen, PSListController& list, std::size_t index, PSSpecifier& row)
{
    json.StartObject();
    json.Key("row");
    json.Uint64(index);
    json.Key("cell");
    json.String(cellKindName(row.cellType()));
    json.Key("label");
    writeString(json, row.name().value_or(""));
    switch (row.cellType()) {
    case PSCellType::Switch: {
        // The getter on every draw: values the daemon wrote show up on the next draw.
        const PlistValue value = list.performGetter(row);
        json.Key("value");
        // A getter that returns no boolean is drawn as off.
        json.Bool(settings::boolValue(&value).value_or(false));
        break;
    }
    case PSCellType::LinkList: {
        const PlistValue value = list.performGetter(row);
        json.Key("value");
        writeString(json, titleFor(row, value).value_or(valueText(value)));
        break;
    }
    case PSCellType::TitleValue: {
        json.Key("value");
        writeString(json, valueText(list.performGetter(row)));
        break;
    }
    case PSCellType::Custom:
        writeCustomCell(json, screen, row);
        break;
    default:
        break;
    }
    json.EndObject();
}

// A custom cell is made on its first draw and kept under the row's address. A row whose cell class
// is missing or cannot be made stores a null cell, so later draws do not try to make it again and
// use the defaults below.
void PaneHost::writeCustomCell(JsonWriter& json, Screen& screen, PSSpecifier& row)
{
    auto it = screen.customCells.find(&row);
    if (it == screen.customCells.end()) {
        const BundleClass* cellClass = screen.bundle ? screen.bundle->classes->find(row.cellClass()) : nullptr;
        std::shared_ptr<PSTableCustomCell> cell = cellClass && cellClass->initWithSpecifier ? cellClass->initWithSpecifier(row) : nullptr;
        it = screen.customCells.emplace(&row, std::move(cell)).first;
    }
    json.Key("custom");
    json.StartObject();
    const std::shared_ptr<PSTableCustomCell>& cell = it->second;
    json.Key("height");
    // 44 points is the height used when there is no cell.
    json.Double(cell ? cell->preferredHeightForWidth(screenWidth()) : 44);
    json.Key("labels");
    json.StartArray();
    if (cell) {
        // Only the cell's direct subviews that are labels are described; every other view is
        // skipped.
        for (const auto& view : cell->subviews()) {
            if (view->kind() != UIViewKind::Label)
                continue;
            const auto& label = static_cast<const UILabel&>(*view);
            json.StartObject();
            writeRect(json, label.frame());
            json.Key("text");
            writeString(json, label.text());
            json.Key("font");
            writeString(json, label.font().fontName);
            json.Key("size");
            json.Double(label.font().pointSize);
            json.Key("color");
            writeString(json, cssColor(label.textColor()));
            json.Key("background");
            writeString(json, cssColor(label.backgroundColor()));
            json.Key("align");
            json.String(alignmentName(label.textAlignment()));
            json.Key("lines");
            json.Int64(label.numberOfLines());
            json.Key("shrink");
            json.Bool(label.adjustsFontSizeToFitWidth());
            json.EndObject();
        }
    }
    json.EndArray();
    json.EndObject();
}

// Reads the current value through the list's getter on each draw. "selected" is the index of the
// first value that matches it, or -1 when none does.
void PaneHost::writeChoice(JsonWriter& json, Screen& screen)
{
    PSSpecifier& row = *screen.chooserRow;
    const PlistValue current = screen.chooserList->performGetter(row);
    json.Key("kind");
    json.String("choice");
    json.Key("choices");
    json.StartArray();
    long selected = -1;
    const PlistValue::Array& values = row.values();
    for (std::size_t i = 0; i < values.size(); ++i) {
        writeString(json, titleFor(row, values[i]).value_or(valueText(values[i])));
        if (selected < 0 && sameChoice(values[i], current))
            selected = static_cast<long>(i);
    }
    json.EndArray();
    json.Key("selected");
    json.Int64(selected);
}

// Writes only the table's shape; rows are fetched separately through rows(). The row count is 0
// when there is no data source or no section, and a negative count is clamped to 0.
void PaneHost::writeTable(JsonWriter& json, Screen& screen)
{
    json.Key("kind");
    json.String("table");
    std::shared_ptr<UITableView> table = findTableView(*screen.controller->view());
    auto dataSource = table ? table->dataSource() : nullptr;
    auto delegate = table ? table->delegate() : nullptr;
    const NSInteger rowCount = dataSource && dataSource->numberOfSectionsInTableView(*table) > 0
        ? std::max<NSInteger>(0, dataSource->numberOfRowsInSection(*table, 0)) : 0;
    json.Key("table");
    json.StartObject();
    writeRect(json, table ? table->frame() : screen.controller->view()->frame());
    json.Key("rowCount");
    json.Int64(rowCount);
    json.Key("rowHeight");
    // Row 0's height stands for every row. The default is 44 when there is no delegate or no rows.
    json.Double(delegate && rowCount ? delegate->heightForRowAtIndexPath(*table, { 0, 0 }) : 44);
    json.Key("headerHeight");
    json.Double(delegate ? delegate->heightForHeaderInSection(*table, 0) : 0);
    json.Key("footerHeight");
    json.Double(table ? table->sectionFooterHeight() : 0);
    json.Key("inset");
    // The height of the status and navigation bars, so the client can offset the table below them.
    json.Double(kBarsHeight);
    json.Key("grouped");
    json.Bool(table && table->style() == UITableViewStyle::Grouped);
    json.EndObject();
}

// Describes the half-open range [from, to). A row whose data source returns no cell is skipped, so
// fewer entries than requested may come back.
void PaneHost::writeTableRows(JsonWriter& json, Screen& screen, NSInteger from, NSInteger to)
{
    std::shared_ptr<UITableView> table = findTableView(*screen.controller->view());
    auto dataSource = table ? table->dataSource() : nullptr;
    json.Key("rows");
    json.StartArray();
    for (NSInteger r = from; dataSource && r < to; ++r) {
        // A cell is made only for a row the page shows, and dropped once it is described.
        std::shared_ptr<UITableViewCell> cell = dataSource->cellForRowAtIndexPath(*table, { 0, r });
        if (!cell)
            continue;
        json.StartObject();
        json.Key("row");
        json.Int64(r);
        json.Key("text");
        writeString(json, cell->textLabel()->text());
        json.Key("background");
        writeString(json, cssColor(cell->textLabel()->backgroundColor()));
        if (const auto& detail = cell->detailTextLabel(); detail && !detail->text().empty()) {
            json.Key("detail");
            writeString(json, detail->text());
            json.Key("detailColor");
            writeString(json, cssColor(detail->textColor()));
        }
        const auto& accessory = cell->accessoryView();
        const auto* toggle = accessory && accessory->kind() == UIViewKind::Switch ? static_cast<const UISwitch*>(accessory.get()) : nullptr;
        json.Key("on");
        // A row without a switch accessory reports both on and enabled as false.
        json.Bool(toggle && toggle->isOn());
        json.Key("enabled");
        json.Bool(toggle && toggle->isEnabled());
        json.EndObject();
    }
    json.EndArray();
}

// Pages through a table screen's rows. The range is clamped to the table: with 120 rows, from=100
// and count=50 give rows 100 to 119, from=200 gives none, and no single request returns more than
// 500 rows.
HttpResponse PaneHost::rows(std::uint64_t id, const HttpRequest& request)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    if (screen->kind != Kind::Table)
        return badRequest("this screen has no table");
    // Both parameters must parse completely as integers, so values like "12x" or an empty string
    // are rejected rather than read in part.
    auto number = [&request](const char* name) -> std::optional<NSInteger> {
        const std::string* text = request.queryValue(name);
        NSInteger value = 0;
        if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ptr != text->data() + text->size())
            return std::nullopt;
        return value;
    };
    auto from = number("from");
    auto count = number("count");
    if (!from || !count || *from < 0 || *count < 0)
        return badRequest("from and count must be whole numbers");
    std::shared_ptr<UITableView> table = findTableView(*screen->controller->view());
    auto dataSource = table ? table->dataSource() : nullptr;
    const NSInteger total = dataSource ? std::max<NSInteger>(0, dataSource->numberOfRowsInSection(*table, 0)) : 0;
    const NSInteger start = std::min(*from, total);
    const NSInteger end = start + std::min({ *count, kMaxRowsPerRequest, total - start });
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    writeTableRows(json, *screen, start, end);
    json.EndObject();
    return jsonResponse(buffer);
}

// Checks the screen kind before the index, so a non-list screen reports that error even when the
// row is also out of range. On failure it fills error and returns null.
std::shared_ptr<PSSpecifier> PaneHost::rowOf(Screen& screen, const Form& form, std::string& error)
{
    auto index = integerField(form, "row");
    if (screen.kind != Kind::List) {
        error = "this screen has no rows of settings";
        return nullptr;
    }
    const SpecifierArray& rows = screen.controller->asListController()->specifiers();
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= rows.size()) {
        error = "row out of range";
        return nullptr;
    }
    return rows[static_cast<std::size_t>(*index)];
}

// Only switch rows can be set this way, and only with the literal text "true" or "false". The
// setter runs, and the screen is drawn again so the answer shows the stored value as the getter
// reads it back.
HttpResponse PaneHost::set(std::uint64_t id, const Form& form)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    std::string error;
    auto row = rowOf(*screen, form, error);
    if (!row)
        return badRequest(error);
    auto value = form.find("value");
    if (row->cellType() != PSCellType::Switch || value == form.end() || (value->second != "true" && value->second != "false"))
        return badRequest("a switch row takes value=true or value=false");
    screen->controller->asListController()->performSetter(*row, PlistValue(value->second == "true"));
    return answer(screen);
}

HttpResponse PaneHost::select(std::uint64_t id, const Form& form)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    std::string error;
    auto row = rowOf(*screen, form, error);
    if (!row)
        return badRequest(error);
    PSListController& list = *screen->controller->asListController();
    switch (row->cellType()) {
    case PSCellType::Button:
        // The screen is looked up again after the action. If it is no longer on the stack, the
        // answer carries only effects.
        list.performAction(*row);
        return answer(find(id));
    case PSCellType::LinkList: {
        // The chooser shares its list's controller and points at that list, so choose() sets the
        // value through the list's own setter and the list stays alive while the chooser is open.
        Screen chooser;
        chooser.kind = Kind::Choice;
        chooser.title = row->name().value_or("");
        chooser.controller = screen->controller;
        chooser.bundle = screen->bundle;
        chooser.chooserList = &list;
        chooser.chooserRow = row;
        return answer(&push(std::move(chooser)), "push");
    }
    case PSCellType::Link: {
        // A link pushes a new screen of the row's detail class on each selection. The screen is a
        // list when the new controller is a list controller and a table otherwise.
        const BundleClass* detail = screen->bundle ? screen->bundle->classes->find(row->detail()) : nullptr;
        std::shared_ptr<PSViewController> controller = detail && detail->newController ? detail->newController() : nullptr;
        if (!controller)
            return HttpResponse::text(500, "the bundle has no screen " + row->detail());
        // The new controller is given the list it came from as its root controller before its view
        // loads.
        controller->setRootController(&list);
        controller->view()->setFrame({ 0, 0, screenWidth(), m_device.height() });
        controller->loadViewIfNeeded();
        Screen pushed;
        pushed.kind = controller->asListController() ? Kind::List : Kind::Table;
        pushed.title = row->name().value_or("");
        pushed.controller = std::move(controller);
        pushed.bundle = screen->bundle;
        return answer(&push(std::move(pushed)), "push");
    }
    default:
        return badRequest("this row does nothing when chosen");
    }
}

// Sets the chosen value through the list's setter, not the chooser's, and then answers with the
// chooser drawn again, so "selected" follows what the getter now reads.
HttpResponse PaneHost::choose(std::uint64_t id, const Form& form)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    if (screen->kind != Kind::Choice)
        return badRequest("this screen offers no choice");
    auto index = integerField(form, "choice");
    const PlistValue::Array& values = screen->chooserRow->values();
    if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= values.size())
        return badRequest("choice out of range");
    screen->chooserList->performSetter(*screen->chooserRow, values[static_cast<std::size_t>(*index)]);
    return answer(find(id));
}

HttpResponse PaneHost::flip(std::uint64_t id, const Form& form)
{
    Screen* screen = find(id);
    if (!screen)
        return noScreen();
    if (screen->kind != Kind::Table)
        return badRequest("this screen has no table");
    std::shared_ptr<UITableView> table = findTableView(*screen->controller->view());
    auto dataSource = table ? table->dataSource() : nullptr;
    auto row = integerField(form, "row");
    auto on = form.find("on");
    // Unlike rows(), the count is not clamped here; a zero or negative count rejects every row.
    const NSInteger total = dataSource ? dataSource->numberOfRowsInSection(*table, 0) : 0;
    if (!row || *row < 0 || *row >= total)
        return badRequest("row out of range");
    if (on == form.end() || (on->second != "true" && on->second != "false"))
        return badRequest("a flip takes on=true or on=false");
    // The switch of the cell on screen is the one the user flips.
    std::shared_ptr<UITableViewCell> cell = dataSource->cellForRowAtIndexPath(*table, { 0, static_cast<NSInteger>(*row) });
    auto accessory = cell ? cell->accessoryView() : nullptr;
    if (!accessory || accessory->kind() != UIViewKind::Switch)
        return badRequest("this row has no switch");
    auto& toggle = static_cast<UISwitch&>(*accessory);
    // A flip to the state the switch already shows leaves the switch untouched.
    if (toggle.isOn() != (on->second == "true"))
        toggle.userSetOn(on->second == "true");
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    // The answer holds only the flipped row, made again after the flip, along with the effects.
    writeTableRows(json, *screen, *row, *row + 1);
    json.Key("effects");
    writeEffects(json);
    json.EndObject();
    return jsonResponse(buffer);
}

// Popping from the end removes the top screen first. Closing the bottom screen empties the stack.
HttpResponse PaneHost::close(std::uint64_t id)
{
    auto it = std::find_if(m_stack.begin(), m_stack.end(), [id](const auto& s) { return s->id == id; });
    if (it == m_stack.end())
        return noScreen();
    // The screen and every screen pushed over it, top first.
    const auto index = static_cast<std::size_t>(it - m_stack.begin());
    while (m_stack.size() > index)
        m_stack.pop_back();
    return effectsOnly();
}

// A closed alert gets a 404 before the button is checked. The presenter refuses a button index it
// does not have.
HttpResponse PaneHost::pressAlert(std::uint64_t id, const Form& form)
{
    auto button = integerField(form, "button");
    if (!m_alerts.alert(id))
        return HttpResponse::text(404, "no such alert (it was closed)");
    if (!button || !m_alerts.press(id, static_cast<NSInteger>(*button)))
        return badRequest("button out of range");
    return effectsOnly();
}

// Recipients always come from the sheet. The subject and body in the form, when present, replace
// the sheet's own before the mailto address is opened, and the sheet is finished only after that.
HttpResponse PaneHost::finishMail(std::uint64_t id, const Form& form)
{
    std::shared_ptr<MFMailComposeViewController> sheet = m_mail.sheet(id);
    if (!sheet)
        return HttpResponse::text(404, "no such mail sheet (it was closed)");
    auto result = form.find("result");
    if (result == form.end() || (result->second != "sent" && result->second != "cancelled"))
        return badRequest("result must be sent or cancelled");
    if (result->second == "sent") {
        auto subject = form.find("subject");
        auto body = form.find("body");
        // Send hands the message to the user's mail program as a mailto: address.
        m_opener.openURL(mailtoAddress(sheet->toRecipients(), subject != form.end() ? subject->second : sheet->subject(),
            body != form.end() ? body->second : sheet->messageBody()));
        sheet->finish(MFMailComposeResult::Sent);
    } else {
        sheet->finish(MFMailComposeResult::Cancelled);
    }
    return effectsOnly();
}

// Plays back a sound by its number: the recorded path is mapped to the host's file system and
// converted to WAV. It gives a 404 when the number is unknown or the file cannot be converted.
HttpResponse PaneHost::sound(std::uint64_t number)
{
    const std::string* path = m_sound.playedPath(number);
    auto wav = path ? wavFromSoundFile(hostPath(*path)) : std::nullopt;
    if (!wav)
        return HttpResponse::text(404, "no such sound, or not audio");
    HttpResponse response;
    response.contentType = "audio/wav";
    response.body = std::move(*wav);
    return response;
}

// Only on an iPad, and only for a list or table on top; choosers, message screens and screens
// below the top are not told.
void PaneHost::rotated()
{
    if (!m_device.isPad() || m_stack.empty())
        return;
    Screen& top = *m_stack.back();
    if (top.kind == Kind::List || top.kind == Kind::Table)
        top.controller->willAnimateRotationToInterfaceOrientation(static_cast<NSInteger>(m_device.orientation), kRotationSeconds);
}

// Alerts already closed are left out. The mail sheet appears only when one was noted and it is
// still open, and each played sound is given as the URL that sound() serves.
void PaneHost::writeEffects(JsonWriter& json)
{
    json.StartObject();
    json.Key("alerts");
    json.StartArray();
    for (std::uint64_t id : m_effects.alerts) {
        auto alert = m_alerts.alert(id);
        if (!alert)
            continue;
        json.StartObject();
        json.Key("id");
        json.Uint64(id);
        json.Key("title");
        writeString(json, alert->title());
        json.Key("message");
        writeString(json, alert->message());
        json.Key("buttons");
        json.StartArray();
        for (const std::string& title : alert->buttonTitles())
            writeString(json, title);
        json.EndArray();
        json.EndObject();
    }
    json.EndArray();
    if (auto sheet = m_effects.mail ? m_mail.sheet(m_effects.mail) : nullptr) {
        json.Key("mail");
        json.StartObject();
        json.Key("id");
        json.Uint64(m_effects.mail);
        json.Key("to");
        json.StartArray();
        for (const std::string& to : sheet->toRecipients())
            writeString(json, to);
        json.EndArray();
        json.Key("subject");
        writeString(json, sheet->subject());
        json.Key("body");
        writeString(json, sheet->messageBody());
        json.Key("html");
        json.Bool(sheet->isHTML());
        json.EndObject();
    }
    json.Key("sounds");
    json.StartArray();
    for (std::uint64_t number : m_effects.sounds)
        writeString(json, "/api/sounds/" + std::to_string(number) + ".wav");
    json.EndArray();
    json.EndObject();
}

} // namespace tw::host
