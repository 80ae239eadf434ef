// The Settings app's navigation stack for one session, without HTTP: opening an entry makes a new
// principal controller of its bundle; rows push choosers and detail screens, which the user closes
// again; getters run on every draw, setters and actions on input, cells only for rows asked for.
// A stack holds a bounded number of screens, and choosing a row whose screen is already open goes
// back to that screen instead of making another. Loop thread only.
#pragma once

#include "platform/preferences.h"
#include "platform/ui_views.h"
#include "settings-host/bundle_loader.h"
#include "settings-host/device_profile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tw::host {

enum class ScreenKind { List, Table, Choice, Message };

class Screen {
public:
    std::uint64_t id() const { return m_id; }
    ScreenKind kind() const { return m_kind; }
    const std::string& title() const { return m_title; }

    // A list's controller; for a chooser, the list whose row it offers the values of.
    PSListController* list() const { return m_list; }
    // A list's rows, with the custom cell of a custom row made on its first draw and kept.
    const SpecifierArray& rows() const;
    PSTableCustomCell* customCell(PSSpecifier& row);

    // A table screen's table, its rows (section 0) and a new cell for one of them.
    UITableView* table() const { return m_table.get(); }
    NSInteger rowCount() const;
    std::shared_ptr<UITableViewCell> cell(NSInteger row) const;
    // The frame the table is shown in: its own, or the screen's view when it has none.
    CGRect tableFrame() const;

    // A chooser's row.
    PSSpecifier* choiceRow() const { return m_choiceRow.get(); }
    // A message screen's text (an entry that cannot be shown, and why).
    const std::string& message() const { return m_message; }

private:
    friend class Navigation;
    std::uint64_t m_id = 0;
    ScreenKind m_kind = ScreenKind::List;
    std::string m_title;
    std::shared_ptr<PSViewController> m_controller; // a chooser holds its list's
    PSListController* m_list = nullptr;
    std::shared_ptr<UITableView> m_table;
    std::shared_ptr<PSSpecifier> m_choiceRow;
    const LoadedBundle* m_bundle = nullptr;
    std::string m_message;
    // Where it was opened from: the screen below and its row.
    std::uint64_t m_parent = 0;
    std::size_t m_parentRow = 0;
    // Custom cells live as long as the list keeps the row.
    std::map<const PSSpecifier*, std::shared_ptr<PSTableCustomCell>> m_customCells;
};

// Why an action on a screen was not taken.
enum class Refusal {
    NotAList,
    NoSuchRow,
    NotASwitchRow,
    NotATimeRow,
    NoSuchTime,
    NotSelectable,
    NotAChooser,
    NoSuchChoice,
    NotATable,
    NoSwitchInRow,
    NoScreenClass,
    TooManyScreens,
};
const char* describe(Refusal refusal);

class Navigation {
public:
    // The profile must outlive the stack; a stack holds at most maxScreens screens.
    Navigation(const DeviceProfile& profile, std::size_t maxScreens);
    ~Navigation();
    Navigation(const Navigation&) = delete;
    Navigation& operator=(const Navigation&) = delete;

    // Closes every screen, then shows the entry: a new principal controller of its loaded bundle,
    // or a message screen saying why the bundle could not be loaded or shown.
    Screen& open(const std::string& title, const std::variant<const LoadedBundle*, std::string>& bundle);

    Screen* find(std::uint64_t id) const;
    Screen* top() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    const std::vector<std::unique_ptr<Screen>>& stack() const { return m_stack; }

    // A row chosen on a list: a button runs its action; a link or a list row shows its screen,
    // going back to it when it is the one open above, or closing what is above the list and
    // pushing a new one. The screen on top afterwards.
    std::variant<Screen*, Refusal> select(Screen& screen, std::int64_t row);
    std::optional<Refusal> setSwitch(Screen& screen, std::int64_t row, bool on);
    // A time row's picker set to this many minutes after midnight.
    std::optional<Refusal> setTime(Screen& screen, std::int64_t row, std::int64_t minutes);
    std::optional<Refusal> choose(Screen& screen, std::int64_t index);
    // The switch of a table row, flipped as the user flips the one on screen.
    std::optional<Refusal> flip(Screen& screen, std::int64_t row, bool on);
    // The screen and every screen above it close, top first.
    void close(Screen& screen);
    // The device turned: on an iPad the list or table on top is told, as its interface turns too.
    void rotated();

private:
    Screen& push(std::unique_ptr<Screen> screen);
    void popAbove(const Screen& screen);
    std::unique_ptr<Screen> message(const std::string& title, std::string text) const;

    const DeviceProfile& m_profile;
    std::size_t m_maxScreens;
    std::uint64_t m_nextId = 1;
    std::vector<std::unique_ptr<Screen>> m_stack; // the screen on top is on screen
};

// The table view a screen shows, found among its view's subviews; null when it has none.
std::shared_ptr<UITableView> findTableView(const UIView& view);

} // namespace tw::host
