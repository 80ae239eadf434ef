// What the excluded-packages and excluded-repositories screens share: the table's layout by device
// and orientation, the row with its switch, and how a flip reaches the settings file.
#pragma once

#include "platform/plist_value.h"
#include "shared/settings_queue.h"
#include "platform/ui_device.h"
#include "platform/ui_views.h"

#include <memory>
#include <string>

namespace tw::exclusion_table {

inline constexpr double kSectionHeaderHeight = 10.0;
inline constexpr double kRowHeight = 44.0;
inline constexpr const char* kSwitchAction = "switchChanged:";

// The table's frame: on an iPad by the recorded orientation (the detail pane beside the root
// list), elsewhere the screen view's own frame as it is now.
CGRect tableFrame(const UIView& screenView);

// A grouped table with the screen as delegate and data source, added to the screen's view.
std::shared_ptr<UITableView> addTable(UIView& screenView, std::weak_ptr<UITableViewDelegate> delegate,
    std::weak_ptr<UITableViewDataSource> dataSource);

// On an iPad: records the device's orientation (not the interface's) and lays the table out by
// it. Elsewhere nothing changes.
void rotate(UIDevice* device, UITableView* table);

// The screen's copy of the settings file, with the pane's queued changes; empty when the file
// cannot be read.
PlistValue::Dict readDefaults(const std::shared_ptr<settings::ChangeQueue>& queue);

// A new row (rows are never reused): the text on the left, a switch as accessory that shows
// whether the row is excluded and reports flips to the target while the target lives. A row whose
// key is one of the system's own is listed with its switch off and disabled: that key is a
// setting, never an exclusion.
std::shared_ptr<UITableViewCell> makeCell(const std::string& text, NSInteger row, const std::string* key,
    const PlistValue::Dict& defaults, std::weak_ptr<void> target, UISwitch::Action switchChanged);

// Records a flip in the screen's copy, then in the file: on the file as it is when written, only
// this key is set or removed, so keys other writers stored since the screen opened (the daemon's
// times, the root list's settings) keep their values. A failed write is not reported. A system
// key is never written.
void storeExclusion(const std::shared_ptr<settings::ChangeQueue>& queue, PlistValue::Dict& defaults, const std::string& key,
    bool excluded);

} // namespace tw::exclusion_table
