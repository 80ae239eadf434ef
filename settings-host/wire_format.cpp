/*
 * Writes the JSON the page reads for an Answer. answerJson opens one object and adds each part the
 * answer carries: the device, the preference entries, the navigation stack with its top screen or
 * else a lone screen, a range of table rows, a generation number and the effects, all through one
 * Writer. The Writer describes list screens group by group, asking the list controller's getters
 * for current values, and table screens from the table's delegate and the screen's cells. Plist
 * values become display text, and colours become CSS rgba strings that are left out when
 * transparent.
 */
#include "settings-host/wire_format.h"

#include "settings-host/json.h"
#include "shared/settings_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw::host {

namespace {

// The status bar and the navigation bar over the top of every screen.
constexpr double kBarsHeight = 64;

// Strings as they are, integers in decimal, reals with %g (3.0 gives "3", 0.25 gives "0.25"),
// booleans as YES or NO; any other kind gives empty text.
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
    // Booleans count as numbers here, along with integers and reals.
    auto number = [](const PlistValue& v) -> std::optional<double> {
        if (v.isInteger() || v.isReal() || v.isBool())
            return settings::realValue(&v);
        return std::nullopt;
    };
    if (auto x = number(a), y = number(b); x && y)
        return *x == *y;
    // Otherwise PlistValue's own equality decides.
    return a == b;
}

// The first key of the title dictionary that matches wins; nullopt without a dictionary or a
// match, and callers then show valueText.
std::optional<std::string> titleFor(const PSSpecifier& row, const PlistValue& value)
{
    if (const auto& titles = row.titleDictionary()) {
        for (const auto& [key, title] : *titles)
            if (sameChoice(key, value))
                return title;
    }
    return std::nullopt;
}

// A CSS colour, or nullopt for a fully transparent one (nothing to paint).
std::optional<std::string> cssColor(const UIColor& c)
{
    // Also catches a negative alpha; writeColor then writes no key at all.
    if (c.alpha <= 0)
        return std::nullopt;
    char buffer[64];
    // Channels scale from 0..1 to 0..255 and round: red 0.5 gives lround(127.5) = 128; an alpha of
    // 0.5 prints as 0.5 with %.3g.
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", static_cast<int>(std::lround(c.red * 255)),
        static_cast<int>(std::lround(c.green * 255)), static_cast<int>(std::lround(c.blue * 255)), c.alpha);
    return std::string(buffer);
}

void writeColor(JsonWriter& json, const char* key, const UIColor& color)
{
    if (auto css = cssColor(color)) {
        json.Key(key);
        writeString(json, *css);
    }
}

// Center and Right map to their CSS names; Left and anything else reach "left".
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

// The CSS weight of a Helvetica Neue face by its name.
int fontWeight(const std::string& fontName)
{
    // UltraLight is tested before Light because it contains it: "HelveticaNeue-UltraLight" gives
    // 100, "HelveticaNeue-Light" 300, "HelveticaNeue-Bold" 700, and a name with none of these 400.
    if (fontName.find("UltraLight") != std::string::npos || fontName.find("Thin") != std::string::npos)
        return 100;
    if (fontName.find("Light") != std::string::npos)
        return 300;
    if (fontName.find("Bold") != std::string::npos)
        return 700;
    return 400;
}

// Group and StaticText rows fall through to "text".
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
    case PSCellType::TimePicker:
        return "time";
    case PSCellType::Group:
    case PSCellType::StaticText:
        break;
    }
    return "text";
}

const char* screenKindName(ScreenKind kind)
{
    switch (kind) {
    case ScreenKind::List:
        return "list";
    case ScreenKind::Table:
        return "table";
    case ScreenKind::Choice:
        return "choice";
    case ScreenKind::Message:
        break;
    }
    return "message";
}

// Writes four keys into an object the caller has already opened.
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

// Each method writes one JSON value where the writer stands, so the caller writes the key first;
// the profile supplies the width custom cells are measured at.
class Writer {
public:
    Writer(JsonWriter& json, const DeviceProfile& profile) : json(json), profile(profile) { }

    void device(const DeviceProfile& d)
    {
        json.StartObject();
        json.Key("name");
        writeString(json, d.name);
        json.Key("model");
        writeString(json, d.model);
        json.Key("width");
        json.Double(d.width());
        json.Key("height");
        json.Double(d.height());
        json.Key("orientation");
        // The orientation goes out as its enum's integer value.
        json.Int64(static_cast<std::int64_t>(d.orientation));
        json.Key("portrait");
        json.Bool(d.isPortrait());
        // An iPad shows the root list beside the pane; the pane gets what its tables' frames span.
        json.Key("split");
        json.Bool(d.isPad());
        json.Key("detailWidth");
        json.Double(d.detailWidth());
        json.EndObject();
    }

    // An entry's id is its index in the list, so the page names entries by position.
    void entries(const std::vector<PreferenceEntry>& list)
    {
        json.StartArray();
        for (std::size_t i = 0; i < list.size(); ++i) {
            json.StartObject();
            json.Key("id");
            json.Uint64(i);
            json.Key("label");
            writeString(json, list[i].label);
            json.EndObject();
        }
        json.EndArray();
    }

    void stack(const Navigation& navigation)
    {
        json.StartArray();
        // Screens in the order navigation.stack() holds them, each by id and title only.
        for (const auto& screen : navigation.stack()) {
            json.StartObject();
            json.Key("id");
            json.Uint64(screen->id());
            json.Key("title");
            writeString(json, screen->title());
            json.EndObject();
        }
        json.EndArray();
    }

    void screen(Screen& screen)
    {
        json.StartObject();
        json.Key("id");
        json.Uint64(screen.id());
        json.Key("title");
        writeString(json, screen.title());
        json.Key("kind");
        json.String(screenKindName(screen.kind()));
        // Each kind adds its own keys to the same object.
        switch (screen.kind()) {
        case ScreenKind::List:
            list(screen);
            break;
        case ScreenKind::Table:
            table(screen);
            break;
        case ScreenKind::Choice:
            choice(screen);
            break;
        case ScreenKind::Message:
            json.Key("message");
            writeString(json, screen.message());
            break;
        }
        json.EndObject();
    }

    void tableRows(Screen& screen, NSInteger from, NSInteger to)
    {
        json.StartArray();
        // Half-open range: from 0 to 3 asks for rows 0, 1 and 2; a row with no cell is skipped, so
        // "row" carries the index the page places it at.
        for (NSInteger r = from; r < to; ++r) {
            // A cell is made only for a row the page shows, and dropped once it is described.
            std::shared_ptr<UITableViewCell> cell = screen.cell(r);
            if (!cell)
                continue;
            json.StartObject();
            json.Key("row");
            json.Int64(r);
            json.Key("text");
            writeString(json, cell->textLabel()->text());
            writeColor(json, "background", cell->textLabel()->backgroundColor());
            // The detail and its colour are sent only for a detail label that has text.
            if (const auto& detail = cell->detailTextLabel(); detail && !detail->text().empty()) {
                json.Key("detail");
                writeString(json, detail->text());
                writeColor(json, "detailColor", detail->textColor());
            }
            const auto& accessory = cell->accessoryView();
            if (accessory && accessory->kind() == UIViewKind::Switch) {
                // The cast rests on the kind test above it.
                const auto& toggle = static_cast<const UISwitch&>(*accessory);
                json.Key("on");
                json.Bool(toggle.isOn());
                json.Key("enabled");
                json.Bool(toggle.isEnabled());
            }
            json.EndObject();
        }
        json.EndArray();
    }

    void effects(const ShownEffects& shown)
    {
        json.StartObject();
        json.Key("alerts");
        json.StartArray();
        // Buttons are listed in buttonTitles() order, the order press() checks a button index
        // against.
        for (const auto& [id, alert] : shown.alerts) {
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
        if (!shown.sheets.empty()) {
            // Only the newest shown sheet is sent, as "mail".
            const auto& [id, sheet] = shown.sheets.back();
            json.Key("mail");
            json.StartObject();
            json.Key("id");
            json.Uint64(id);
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
        for (std::uint64_t number : shown.sounds)
            writeString(json, "/api/sounds/" + std::to_string(number) + ".wav");
        json.EndArray();
        json.EndObject();
    }

private:
    // Groups follow the Group rows: rows [A, Group G, B, C] give a headerless group holding A,
    // then a group headed G holding B and C.
    void list(Screen& screen)
    {
        PSListController& list = *screen.list();
        json.Key("groups");
        json.StartArray();
        bool groupOpen = false;
        const PSSpecifier* currentGroup = nullptr;
        // Ends the rows array, then adds the footer of the group's Group row and closes the
        // object; a no-op when no group is open, so the last call is harmless on a screen without
        // rows.
        auto closeGroup = [&] {
            if (!groupOpen)
                return;
            json.EndArray();
            if (const std::string* footer = currentGroup ? currentGroup->stringProperty("footerText") : nullptr) {
                json.Key("footer");
                writeString(json, *footer);
            }
            json.EndObject();
            groupOpen = false;
        };
        const SpecifierArray& rows = screen.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            PSSpecifier& row = *rows[i];
            const bool isGroup = row.cellType() == PSCellType::Group;
            if (isGroup || !groupOpen) {
                closeGroup();
                currentGroup = isGroup ? &row : nullptr;
                json.StartObject();
                // A header is written only for a Group row with a non-empty name.
                if (currentGroup && currentGroup->name() && !currentGroup->name()->empty()) {
                    json.Key("header");
                    writeString(json, *currentGroup->name());
                }
                json.Key("rows");
                json.StartArray();
                groupOpen = true;
                // The Group row itself opens the group and is not written as a row.
                if (isGroup)
                    continue;
            }
            // The index counts Group rows too: in the example above B is row 2.
            listRow(screen, list, i, row);
        }
        closeGroup();
        json.EndArray();
    }

    void listRow(Screen& screen, PSListController& list, std::size_t index, PSSpecifier& row)
    {
        json.StartObject();
        json.Key("row");
        json.Uint64(index);
        json.Key("cell");
        json.String(cellKindName(row.cellType()));
        json.Key("label");
        // A row without a name gets an empty label.
        writeString(json, row.name().value_or(""));
        switch (row.cellType()) {
        case PSCellType::Switch: {
            // The getter on every draw: values the daemon wrote show up on the next draw.
            const PlistValue value = list.performGetter(row);
            json.Key("on");
            // A missing or unreadable value shows as off.
            json.Bool(settings::boolValue(&value).value_or(false));
            break;
        }
        case PSCellType::LinkList: {
            const PlistValue value = list.performGetter(row);
            json.Key("detail");
            // The title of the stored value, or its plain text when no title matches.
            writeString(json, titleFor(row, value).value_or(valueText(value)));
            break;
        }
        case PSCellType::TimePicker: {
            // A stored time the picker cannot show (out of range, not a whole minute, not a
            // number) shows as none set: the daemon takes it as quiet hours off.
            const PlistValue value = list.performGetter(row);
            json.Key("minutes");
            if (const auto minutes = settings::minuteOfDayValue(&value))
                json.Int(*minutes);
            else
                json.Null();
            break;
        }
        case PSCellType::TitleValue:
            json.Key("detail");
            writeString(json, valueText(list.performGetter(row)));
            break;
        case PSCellType::Custom:
            // The screen's custom cell for this specifier may be null; customCell then writes a
            // default.
            customCell(screen.customCell(row));
            break;
        case PSCellType::Button:
            confirmation(row);
            break;
        default:
            break;
        }
        json.EndObject();
    }

    // A button whose row asks for a confirmation (the `confirmation` dictionary of specifier
    // plists): the page asks before it presses, as the Settings app does.
    void confirmation(const PSSpecifier& row)
    {
        // Only a dictionary-valued confirmation is used; entries that are missing or not strings
        // take the fallbacks below.
        const PlistValue* value = row.propertyForKey("confirmation");
        const PlistValue::Dict* asked = value ? value->dict() : nullptr;
        if (!asked)
            return;
        const auto text = [asked](const char* key, const std::string& fallback) {
            auto it = asked->find(key);
            const std::string* given = it == asked->end() ? nullptr : it->second.string();
            return given ? *given : fallback;
        };
        json.Key("confirm");
        json.StartObject();
        json.Key("title");
        // The title falls back to the row's name, and the buttons to "OK" and "Cancel".
        writeString(json, text("title", row.name().value_or("")));
        json.Key("prompt");
        writeString(json, text("prompt", ""));
        json.Key("okTitle");
        writeString(json, text("okTitle", "OK"));
        json.Key("cancelTitle");
        writeString(json, text("cancelTitle", "Cancel"));
        json.Key("destructive");
        auto destructive = asked->find("isDestructive");
        // Destructive only when isDestructive is present and reads as true.
        json.Bool(destructive != asked->end() && settings::boolValue(&destructive->second).value_or(false));
        json.EndObject();
    }

    void customCell(PSTableCustomCell* cell)
    {
        json.Key("custom");
        json.StartObject();
        json.Key("height");
        // Without a cell the row is 44 high and has no labels; otherwise the cell picks its height
        // for the profile's detail width.
        json.Double(cell ? cell->preferredHeightForWidth(profile.detailWidth()) : 44);
        json.Key("labels");
        json.StartArray();
        for (const auto& view : cell ? cell->subviews() : std::vector<std::shared_ptr<UIView>> {}) {
            // Only label subviews are described; anything else in the cell is skipped.
            if (view->kind() != UIViewKind::Label)
                continue;
            const auto& label = static_cast<const UILabel&>(*view);
            json.StartObject();
            writeRect(json, label.frame());
            json.Key("text");
            writeString(json, label.text());
            json.Key("font");
            writeString(json, label.font().fontName);
            json.Key("weight");
            json.Int(fontWeight(label.font().fontName));
            json.Key("size");
            json.Double(label.font().pointSize);
            writeColor(json, "color", label.textColor());
            writeColor(json, "background", label.backgroundColor());
            json.Key("align");
            json.String(alignmentName(label.textAlignment()));
            json.Key("lines");
            json.Int64(label.numberOfLines());
            json.Key("shrink");
            json.Bool(label.adjustsFontSizeToFitWidth());
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
    }

    void choice(Screen& screen)
    {
        PSSpecifier& row = *screen.choiceRow();
        // The current value comes from the list controller's getter, as for the rows of a list
        // screen.
        const PlistValue current = screen.list()->performGetter(row);
        json.Key("choices");
        json.StartArray();
        // Selected is the first index whose value matches the current one, or -1 when none does.
        long selected = -1;
        const PlistValue::Array& values = row.values();
        for (std::size_t i = 0; i < values.size(); ++i) {
            writeString(json, titleFor(row, values[i]).value_or(valueText(values[i])));
            // With values [1, 2, 3] and a stored 2.0, sameChoice compares them as numbers and
            // selects index 1.
            if (selected < 0 && sameChoice(values[i], current))
                selected = static_cast<long>(i);
        }
        json.EndArray();
        json.Key("selected");
        json.Int64(selected);
    }

    void table(Screen& screen)
    {
        // A screen without a table view still answers, with zero header and footer heights and
        // rows 44 high.
        UITableView* table = screen.table();
        auto delegate = table ? table->delegate() : nullptr;
        const NSInteger rowCount = screen.rowCount();
        // Row 0's height stands for every row; an empty or delegate-less table gets 44.
        const double rowHeight = delegate && rowCount ? delegate->heightForRowAtIndexPath(*table, { 0, 0 }) : 44;
        const CGRect frame = screen.tableFrame();
        json.Key("table");
        json.StartObject();
        writeRect(json, frame);
        json.Key("rowCount");
        json.Int64(rowCount);
        json.Key("rowHeight");
        json.Double(rowHeight);
        json.Key("headerHeight");
        json.Double(delegate ? delegate->heightForHeaderInSection(*table, 0) : 0);
        json.Key("footerHeight");
        json.Double(table ? table->sectionFooterHeight() : 0);
        json.Key("inset");
        json.Double(kBarsHeight);
        json.Key("grouped");
        json.Bool(table && table->style() == UITableViewStyle::Grouped);
        json.EndObject();
        // The rows that fill the table's frame come with it, so the page paints them at once.
        const auto fill = static_cast<NSInteger>(std::ceil(frame.height / std::max(1.0, rowHeight))) + 1;
        json.Key("rows");
        tableRows(screen, 0, std::min({ rowCount, fill, kMaxRowsPerAnswer }));
    }

    JsonWriter& json;
    const DeviceProfile& profile;
};

} // namespace

std::string answerJson(const Answer& answer, const DeviceProfile& profile)
{
    JsonBuffer buffer;
    JsonWriter json(buffer);
    Writer writer(json, profile);
    json.StartObject();
    // Each part is written only when the answer carries it, so absent parts leave no key at all.
    if (answer.device) {
        json.Key("device");
        writer.device(*answer.device);
    }
    if (answer.entries) {
        json.Key("entries");
        writer.entries(*answer.entries);
    }
    // A navigation wins over a lone screen; with an empty stack "screen" is null.
    if (answer.navigation) {
        json.Key("stack");
        writer.stack(*answer.navigation);
        json.Key("screen");
        if (Screen* top = answer.navigation->top())
            writer.screen(*top);
        else
            json.Null();
    } else if (answer.screen) {
        json.Key("screen");
        writer.screen(*answer.screen);
    }
    if (answer.rowsOf) {
        json.Key("rows");
        // rowsFrom and rowsTo are the half-open range tableRows walks.
        writer.tableRows(*answer.rowsOf, answer.rowsFrom, answer.rowsTo);
    }
    if (answer.generation) {
        json.Key("generation");
        json.Uint64(*answer.generation);
    }
    if (answer.effects) {
        json.Key("effects");
        writer.effects(*answer.effects);
    }
    json.EndObject();
    // The text is copied out of the buffer by its size.
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace tw::host
