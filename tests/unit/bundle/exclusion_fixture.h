// Both exclusion screens on the fake device, behind one shape so the tests they share run on each:
// what the screen lists (row text and the settings key its switch sets) and how to open it.
#pragma once

#include "bundle/exclude_packages_controller.h"
#include "bundle/exclude_repos_controller.h"
#include "pane_fixture.h"

#include <utility>

namespace tw::test {

struct ExpectedRow {
    std::string text;
    std::string key;
    bool operator==(const ExpectedRow&) const = default;
};

// Installed packages out of order, one without a name (listed under its identifier), one not
// installed, and names that byte order would sort differently.
struct PackagesScreen {
    using Controller = excludePackagesController;
    static constexpr const char* kSourcePath = names::kPackageDatabasePath;
    static constexpr const char* kSource = "Package: com.example.gamma\nStatus: install ok installed\nName: gamma\nVersion: 3\n\n"
                                           "Package: com.example.removed\nStatus: deinstall ok config-files\nName: Removed\n\n"
                                           "Package: Beta\nStatus: install ok installed\nVersion: 2\n\n"
                                           "Package: com.example.alpha\nStatus: install ok installed\nName: alpha\nVersion: 1\n\n";
    static std::vector<ExpectedRow> rows()
    {
        return { { "alpha", "com.example.alpha" }, { "Beta", "Beta" }, { "gamma", "com.example.gamma" } };
    }
    static std::size_t listSize(Controller& screen) { return screen.rows().size(); }
};

// Repositories out of order; a line of two fields that does not count.
struct ReposScreen {
    using Controller = excludeReposController;
    static constexpr const char* kSourcePath = names::kSourcesListPath;
    static constexpr const char* kSource = "deb https://gamma.example/ ./\n"
                                           "deb https://nowhere.example/\n"
                                           "deb https://Beta.example/ stable main\n"
                                           "deb https://alpha.example/ ./\n";
    static std::vector<ExpectedRow> rows()
    {
        return { { "https://alpha.example/", "https://alpha.example/" }, { "https://Beta.example/", "https://Beta.example/" },
            { "https://gamma.example/", "https://gamma.example/" } };
    }
    static std::size_t listSize(Controller& screen) { return screen.reposArray().size(); }
};

class ExclusionTest : public PaneTest {
protected:
    static constexpr CGRect kIPhoneScreenFrame { 0, 64, 375, 603 };

    // As the host opens a screen: the root list exists already; the screen's view gets its frame,
    // then loads.
    template<typename Screen>
    std::shared_ptr<typename Screen::Controller> openScreen()
    {
        if (!m_root)
            m_root = openPane();
        auto screen = std::make_shared<typename Screen::Controller>(services());
        screen->view()->setFrame(kIPhoneScreenFrame);
        screen->setRootController(m_root.get());
        screen->loadViewIfNeeded();
        return screen;
    }

    template<typename Controller>
    static std::shared_ptr<UITableViewCell> cellAt(Controller& screen, NSInteger row)
    {
        return screen.cellForRowAtIndexPath(*screen.tableView(), NSIndexPath { 0, row });
    }

    static std::shared_ptr<UISwitch> switchOf(const std::shared_ptr<UITableViewCell>& cell)
    {
        auto view = cell ? cell->accessoryView() : nullptr;
        if (!view || view->kind() != UIViewKind::Switch) {
            ADD_FAILURE() << "the row has no switch";
            return std::make_shared<UISwitch>();
        }
        return std::static_pointer_cast<UISwitch>(view);
    }

    template<typename Controller>
    static bool shownExcluded(Controller& screen, NSInteger row) { return switchOf(cellAt(screen, row))->isOn(); }

    // What a user does: turns the row's switch.
    template<typename Controller>
    static void flip(Controller& screen, NSInteger row, bool on) { switchOf(cellAt(screen, row))->userSetOn(on); }

    std::shared_ptr<tidewatchController> m_root;
};

} // namespace tw::test
