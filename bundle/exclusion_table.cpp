/*
 * Shared pieces of the exclusion screens. The table is laid out from the process-wide orientation
 * that rotate records, and its rows are built fresh with a switch whose state comes from the
 * screen's copy of the settings. A flip updates that copy at once and queues the same one-key
 * change for the file, so the screen and the file agree without a reread.
 */
#include "bundle/exclusion_table.h"

#include "bundle/bundle_globals.h"
#include "bundle/pane_settings.h"
#include "shared/settings_keys.h"

namespace tw::exclusion_table {

namespace {

constexpr CGRect kIPadPortraitFrame { 0, 0, 468, 1024 };
constexpr CGRect kIPadLandscapeFrame { 0, 0, 704, 768 };
constexpr const char* kCellReuseIdentifier = "cell";

CGRect iPadFrame()
{
    // Uses the recorded orientation, not the view's, so the frame follows whatever rotate or the
    // root list last stored.
    return orientationIsPortrait(orientation) ? kIPadPortraitFrame : kIPadLandscapeFrame;
}

} // namespace

CGRect tableFrame(const UIView& screenView)
{
    // Off the iPad the frame is taken from the screen view each time this is called.
    return deviceIsIPad() ? iPadFrame() : screenView.frame();
}

std::shared_ptr<UITableView> addTable(UIView& screenView, std::weak_ptr<UITableViewDelegate> delegate,
    std::weak_ptr<UITableViewDataSource> dataSource)
{
    // The delegate and data source are weak, so the table does not keep the screen alive.
    auto table = std::make_shared<UITableView>(tableFrame(screenView), UITableViewStyle::Grouped);
    table->setDelegate(std::move(delegate));
    table->setDataSource(std::move(dataSource));
    // The header height is used for the footer too.
    table->setSectionHeaderHeight(kSectionHeaderHeight);
    table->setSectionFooterHeight(kSectionHeaderHeight);
    screenView.addSubview(table);
    return table;
}

void rotate(UIDevice* device, UITableView* table)
{
    // Off the iPad the recorded orientation stays as it was.
    if (!deviceIsIPad())
        return;
    // With a null device the old orientation is kept, but the table is still reframed by it.
    if (device)
        orientation = device->orientation();
    if (table)
        table->setFrame(iPadFrame());
}

PlistValue::Dict readDefaults(const std::shared_ptr<settings::ChangeQueue>& queue)
{
    return pane_settings::current(queue);
}

std::shared_ptr<UITableViewCell> makeCell(const std::string& text, NSInteger row, const std::string* key,
    const PlistValue::Dict& defaults, std::weak_ptr<void> target, UISwitch::Action switchChanged)
{
    // With no key the row shows off and enabled. A system key shows off and disabled even when it
    // is in defaults.
    const bool systemKey = key && settings::isSystemKey(*key);
    const bool excluded = key && !systemKey && defaults.count(*key) != 0;
    auto cell = std::make_shared<UITableViewCell>(UITableViewCellStyle::Value1, kCellReuseIdentifier);
    cell->setAccessoryType(UITableViewCellAccessoryType::None);
    UILabel& label = *cell->textLabel();
    label.setText(text);
    label.setNumberOfLines(1);
    label.setBackgroundColor(UIColor::greenColor());
    cell->setSelectionStyle(UITableViewCellSelectionStyle::None);

    auto toggle = std::make_shared<UISwitch>(CGRect {});
    toggle->setTag(row);
    cell->setAccessoryView(toggle);
    toggle->setOn(excluded, false);
    toggle->setEnabled(!systemKey);
    // Flips reach the target only while the weak target still lives.
    toggle->addTarget(std::move(target), kSwitchAction, std::move(switchChanged));
    return cell;
}

void storeExclusion(const std::shared_ptr<settings::ChangeQueue>& queue, PlistValue::Dict& defaults, const std::string& key,
    bool excluded)
{
    if (settings::isSystemKey(key))
        return;
    // The key and flag are captured by value, so the queued change outlives this call.
    auto apply = [key, excluded](PlistValue::Dict& dict) {
        if (excluded)
            dict[key] = true;
        else
            dict.erase(key);
    };
    // The screen's copy changes first, so the next draw shows the flip even without a queue or
    // while the write waits.
    apply(defaults);
    if (queue) {
        queue->add(apply);
        queue->writeNow();
    }
}

} // namespace tw::exclusion_table
