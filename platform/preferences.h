// The preference framework the Settings app offers a preference bundle: specifiers (one per row,
// built from the bundle's specifier plist), the list controller that caches them and the plain
// view controller of a pushed screen. The host draws what these describe and calls the row's
// getter, setter or action through the list controller.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/ui_views.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

// The kinds of row the pane uses, by the plist's `cell` value.
enum class PSCellType {
    Group,      // "PSGroupCell": starts a group; `label` is its header, `footerText` its footer
    Switch,     // "PSSwitchCell"
    LinkList,   // "PSLinkListCell": a chooser of `validValues` titled by `validTitles`
    TitleValue, // "PSTitleValueCell": a read-only value
    Button,     // "PSButtonCell": runs `action`
    Link,       // "PSLinkCell": opens the `detail` controller
    StaticText, // "PSStaticTextCell": a label only
    TimePicker, // "PSTimePickerCell": a time of day on a picker, as minutes after midnight (0 to 1439)
    Custom,     // any row naming a `cellClass`: drawn by that class of the bundle
};

class PSListController;

// Value-to-title pairs of a chooser, in the order the plist lists them.
using TitleDictionary = std::vector<std::pair<PlistValue, std::string>>;

class PSSpecifier {
public:
    PSSpecifier(PSCellType cellType, PlistValue::Dict properties)
        : m_cellType(cellType)
        , m_properties(std::move(properties))
    {
    }

    PSCellType cellType() const { return m_cellType; }
    // Every key of the row's plist entry.
    const PlistValue::Dict& properties() const { return m_properties; }
    // Null when the row has no such property.
    const PlistValue* propertyForKey(const std::string& key) const
    {
        auto it = m_properties.find(key);
        return it == m_properties.end() ? nullptr : &it->second;
    }
    // setProperty:forKey:; a null value removes the property.
    void setProperty(PlistValue value, const std::string& forKey)
    {
        if (value.isNull())
            m_properties.erase(forKey);
        else
            m_properties[forKey] = std::move(value);
    }
    // A property's text, or null when it is absent or not text.
    const std::string* stringProperty(const std::string& key) const
    {
        const PlistValue* value = propertyForKey(key);
        return value ? value->string() : nullptr;
    }

    // The row's label; nullopt when it has none.
    const std::optional<std::string>& name() const { return m_name; }
    void setName(std::optional<std::string> name) { m_name = std::move(name); }
    const std::optional<TitleDictionary>& titleDictionary() const { return m_titleDictionary; }
    void setTitleDictionary(std::optional<TitleDictionary> titles) { m_titleDictionary = std::move(titles); }
    // A chooser's values in display order (`validValues`).
    const PlistValue::Array& values() const { return m_values; }
    void setValues(PlistValue::Array values) { m_values = std::move(values); }

    // The object whose operations the row calls: the list controller that loaded it. Not owned;
    // the controller owns its rows.
    PSListController* target() const { return m_target; }
    void setTarget(PSListController* target) { m_target = target; }
    // Selector texts of the row as the plist names them (`get`, `set`, `action`); empty when none.
    const std::string& getter() const { return m_getter; }
    const std::string& setter() const { return m_setter; }
    const std::string& action() const { return m_action; }
    void setGetter(std::string selector) { m_getter = std::move(selector); }
    void setSetter(std::string selector) { m_setter = std::move(selector); }
    void setAction(std::string selector) { m_action = std::move(selector); }
    // Class names of the bundle: the controller a link row opens, the cell a custom row is drawn by.
    const std::string& detail() const { return m_detail; }
    void setDetail(std::string className) { m_detail = std::move(className); }
    const std::string& cellClass() const { return m_cellClass; }
    void setCellClass(std::string className) { m_cellClass = std::move(className); }

private:
    PSCellType m_cellType;
    PlistValue::Dict m_properties;
    std::optional<std::string> m_name;
    std::optional<TitleDictionary> m_titleDictionary;
    PlistValue::Array m_values;
    PSListController* m_target = nullptr;
    std::string m_getter;
    std::string m_setter;
    std::string m_action;
    std::string m_detail;
    std::string m_cellClass;
};

using SpecifierArray = std::vector<std::shared_ptr<PSSpecifier>>;

// Builds the rows of a specifier plist's `items`. A row of an unknown `cell` kind, or without the
// keys its kind needs, is left out; a plist without `items` gives no rows.
SpecifierArray specifiersFromPlist(const PlistValue::Dict& plist, PSListController* target);

// A screen. Controllers are owned by shared pointers, so the objects they hand out (alerts, mail
// sheets, table views) can refer back to them weakly.
class PSViewController : public std::enable_shared_from_this<PSViewController> {
public:
    virtual ~PSViewController() = default;
    virtual PSListController* asListController() { return nullptr; }

    // The screen's root view. The host sets its frame, then loads it once with loadViewIfNeeded.
    const std::shared_ptr<UIView>& view() const { return m_view; }
    bool isViewLoaded() const { return m_viewLoaded; }
    void loadViewIfNeeded()
    {
        if (m_viewLoaded)
            return;
        m_viewLoaded = true;
        viewDidLoad();
    }

    virtual void viewDidLoad() { }
    virtual void setRootController(PSListController* rootController) { m_rootController = rootController; }
    PSListController* rootController() const { return m_rootController; }
    virtual void willAnimateRotationToInterfaceOrientation(NSInteger toInterfaceOrientation, double duration)
    {
        (void)toInterfaceOrientation;
        (void)duration;
    }

protected:
    // This object as one of its interfaces, held weakly; empty when the controller is not owned
    // by a shared pointer.
    template<typename Interface>
    std::weak_ptr<Interface> weakSelfAs(Interface* self)
    {
        if (auto owner = weak_from_this().lock())
            return std::shared_ptr<Interface>(owner, self);
        return {};
    }

private:
    std::shared_ptr<UIView> m_view = std::make_shared<UIView>();
    bool m_viewLoaded = false;
    PSListController* m_rootController = nullptr;
};

// A screen that is a list of specifier rows.
class PSListController : public PSViewController {
public:
    PSListController* asListController() override { return this; }

    // The rows, loaded on the first call and cached in _specifiers.
    virtual const SpecifierArray& specifiers() { return _specifiers; }
    // Reads "<bundle>/<plistName>.plist" from the controller's bundle; no rows when it is unreadable.
    virtual SpecifierArray loadSpecifiersFromPlistName(const std::string& plistName, PSListController* target);

    // What the host does with a row, through the row's selectors. The getter's value, or null
    // when the row has none or shows no value.
    virtual PlistValue performGetter(PSSpecifier& specifier)
    {
        (void)specifier;
        return {};
    }
    // False when the row's selector names no operation of this controller.
    virtual bool performSetter(PSSpecifier& specifier, const PlistValue& value)
    {
        (void)specifier;
        (void)value;
        return false;
    }
    virtual bool performAction(PSSpecifier& specifier)
    {
        (void)specifier;
        return false;
    }

    const std::string& bundlePath() const { return m_bundlePath; }

protected:
    // files: where the bundle's resources are read from; bundlePath: the bundle's device path.
    PSListController(Files* files, std::string bundlePath)
        : m_files(files)
        , m_bundlePath(std::move(bundlePath))
    {
    }

    SpecifierArray _specifiers;

private:
    Files* m_files;
    std::string m_bundlePath;
};

// A row drawn by a class of the bundle (the plist's `cellClass`).
class PreferencesTableCustomView {
public:
    virtual ~PreferencesTableCustomView() = default;
    virtual double preferredHeightForWidth(double width) = 0;
};

class PSTableCustomCell : public UITableViewCell, public PreferencesTableCustomView {
public:
    using UITableViewCell::UITableViewCell;
};

} // namespace tw
