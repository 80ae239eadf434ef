// The views the pane builds: plain retained objects that a host draws and a test inspects. Nothing
// here draws; a view only remembers what the pane asked of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tw {

using NSInteger = long; // the platform's word-sized signed integer

// A rectangle as an origin and a size; mainScreenBounds reports one in points. The defaulted
// equality compares all four doubles exactly, so frames built from the same numbers are equal and
// a frame off by rounding is not.
struct CGRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const CGRect&) const = default;
};

// Colours as components 0..1.
struct UIColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 0;
    bool operator==(const UIColor&) const = default;

    // Each factory builds its colour from components 0..1. clearColor, all zero, is the background
    // every UIView starts with, and the defaulted equality lets a test compare a view's colour
    // with these by value.
    static UIColor clearColor() { return { 0, 0, 0, 0 }; }
    static UIColor blackColor() { return { 0, 0, 0, 1 }; }
    static UIColor grayColor() { return { 0.5, 0.5, 0.5, 1 }; } // 50 % white
    static UIColor greenColor() { return { 0, 1, 0, 1 }; }
    static UIColor redColor() { return { 1, 0, 0, 1 }; }
    static UIColor whiteColor() { return { 1, 1, 1, 1 }; }
};

// A font is only a name and a size. fontWithName checks neither, so any name is kept as given, and
// two fonts are equal when both fields match.
struct UIFont {
    std::string fontName;
    double pointSize = 17;
    bool operator==(const UIFont&) const = default;
    static UIFont fontWithName(std::string name, double size) { return { std::move(name), size }; }
};

enum class NSTextAlignment { Left, Center, Right };

// Which kind of view an object is, so a host can draw it without casts across the module boundary.
enum class UIViewKind { View, Label, Switch, TableView, TableViewCell };

// The base view keeps a frame, a background colour and its children. Children are held by
// shared_ptr, so a view added to two parents is one object in both and lives while any parent
// holds it; each subclass overrides kind() so a host can tell them apart.
class UIView {
public:
    explicit UIView(CGRect frame = {}) : m_frame(frame) { }
    virtual ~UIView() = default;
    virtual UIViewKind kind() const { return UIViewKind::View; }

    const CGRect& frame() const { return m_frame; }
    void setFrame(CGRect frame) { m_frame = frame; }
    const UIColor& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(UIColor color) { m_backgroundColor = color; }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_subviews; }
    // Appends with no check: adding the same view twice lists it twice, and nothing removes it
    // from an earlier parent.
    void addSubview(std::shared_ptr<UIView> view) { m_subviews.push_back(std::move(view)); }

private:
    CGRect m_frame;
    UIColor m_backgroundColor = UIColor::clearColor();
    std::vector<std::shared_ptr<UIView>> m_subviews;
};

class UILabel : public UIView {
public:
    using UIView::UIView; // initWithFrame:
    UIViewKind kind() const override { return UIViewKind::Label; }

    const std::string& text() const { return m_text; }
    void setText(std::string text) { m_text = std::move(text); }
    const UIFont& font() const { return m_font; }
    void setFont(UIFont font) { m_font = std::move(font); }
    const UIColor& textColor() const { return m_textColor; }
    void setTextColor(UIColor color) { m_textColor = color; }
    NSTextAlignment textAlignment() const { return m_textAlignment; }
    void setTextAlignment(NSTextAlignment alignment) { m_textAlignment = alignment; }
    NSInteger numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(NSInteger lines) { m_numberOfLines = lines; }
    bool adjustsFontSizeToFitWidth() const { return m_adjustsFontSizeToFitWidth; }
    void setAdjustsFontSizeToFitWidth(bool adjusts) { m_adjustsFontSizeToFitWidth = adjusts; }

private:
    std::string m_text;
    // A new label shows Helvetica at 17 points, black and left-aligned, on one line, without
    // shrinking to fit; each setter only stores its value for a host to read.
    UIFont m_font { "Helvetica", 17 };
    UIColor m_textColor = UIColor::blackColor();
    NSTextAlignment m_textAlignment = NSTextAlignment::Left;
    NSInteger m_numberOfLines = 1;
    bool m_adjustsFontSizeToFitWidth = false;
};

// An on/off switch. Its target is held weakly: a screen that is gone receives no more actions.
class UISwitch : public UIView {
public:
    using UIView::UIView;
    using Action = std::function<void(UISwitch&)>;
    UIViewKind kind() const override { return UIViewKind::Switch; }

    bool isOn() const { return m_on; }
    // A programmatic change. It records for lastSetAnimated whether it was animated, ignores
    // isEnabled and sends no action, unlike userSetOn.
    void setOn(bool on, bool animated = false)
    {
        m_on = on;
        m_lastSetAnimated = animated;
    }
    bool lastSetAnimated() const { return m_lastSetAnimated; }
    // A disabled switch shows its state and takes no flips.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    NSInteger tag() const { return m_tag; }
    void setTag(NSInteger tag) { m_tag = tag; }

    // addTarget:action:forControlEvents: for value changes. `action` names the selector for
    // inspection; `perform` runs it while the target lives.
    void addTarget(std::weak_ptr<void> target, std::string action, Action perform)
    {
        // Only one target-action pair is kept: a second addTarget replaces the first.
        m_target = std::move(target);
        m_action = std::move(action);
        m_perform = std::move(perform);
    }
    // Null once every shared_ptr to the target has been released.
    std::shared_ptr<void> target() const { return m_target.lock(); }
    const std::string& action() const { return m_action; }

    // What the user does: flips the switch and sends the value-changed action.
    void userSetOn(bool on)
    {
        if (!m_enabled)
            return;
        // The action is sent even when on equals the current state, so a flip to the same value
        // still reaches the target.
        m_on = on;
        sendValueChanged();
    }
    void sendValueChanged()
    {
        // Locking keeps the target alive for the whole call to perform; an expired target or an
        // empty perform sends nothing.
        if (auto keepAlive = m_target.lock(); keepAlive && m_perform)
            m_perform(*this);
    }

private:
    bool m_on = false;
    bool m_enabled = true;
    bool m_lastSetAnimated = false;
    NSInteger m_tag = 0;
    // weak_ptr<void> takes a target of any type held by shared_ptr without keeping it alive.
    std::weak_ptr<void> m_target;
    std::string m_action;
    Action m_perform;
};

enum class UITableViewCellStyle { Default, Value1, Value2, Subtitle };
enum class UITableViewCellAccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class UITableViewCellSelectionStyle { None, Blue, Gray, Default };
enum class UITableViewStyle { Plain, Grouped };

class UITableViewCell : public UIView {
public:
    // Every cell gets a text label, but only the Value1, Value2 and Subtitle styles get a detail
    // label. detailTextLabel is therefore null for Default, and callers must test it. The style is
    // fixed at construction.
    explicit UITableViewCell(UITableViewCellStyle style = UITableViewCellStyle::Default, std::string reuseIdentifier = {})
        : m_style(style)
        , m_reuseIdentifier(std::move(reuseIdentifier))
        , m_textLabel(std::make_shared<UILabel>())
        , m_detailTextLabel(style == UITableViewCellStyle::Default ? nullptr : std::make_shared<UILabel>())
    {
    }
    UIViewKind kind() const override { return UIViewKind::TableViewCell; }

    UITableViewCellStyle style() const { return m_style; }
    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    const std::shared_ptr<UILabel>& textLabel() const { return m_textLabel; }
    // The second label of the styles that have one (beside or below the text); null otherwise.
    const std::shared_ptr<UILabel>& detailTextLabel() const { return m_detailTextLabel; }
    // Null until set; the accessory type starts as None and the selection style as Default.
    const std::shared_ptr<UIView>& accessoryView() const { return m_accessoryView; }
    void setAccessoryView(std::shared_ptr<UIView> view) { m_accessoryView = std::move(view); }
    UITableViewCellAccessoryType accessoryType() const { return m_accessoryType; }
    void setAccessoryType(UITableViewCellAccessoryType type) { m_accessoryType = type; }
    UITableViewCellSelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(UITableViewCellSelectionStyle style) { m_selectionStyle = style; }

private:
    UITableViewCellStyle m_style;
    std::string m_reuseIdentifier;
    std::shared_ptr<UILabel> m_textLabel;
    std::shared_ptr<UILabel> m_detailTextLabel;
    std::shared_ptr<UIView> m_accessoryView;
    UITableViewCellAccessoryType m_accessoryType = UITableViewCellAccessoryType::None;
    UITableViewCellSelectionStyle m_selectionStyle = UITableViewCellSelectionStyle::Default;
};

// Section and row both default to 0; equality compares both.
struct NSIndexPath {
    NSInteger section = 0;
    NSInteger row = 0;
    bool operator==(const NSIndexPath&) const = default;
};

class UITableView;

// The rows of a table. A host asks for a cell only when its row comes into view.
class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual NSInteger numberOfSectionsInTableView(UITableView& tableView) = 0;
    virtual NSInteger numberOfRowsInSection(UITableView& tableView, NSInteger section) = 0;
    // Returns a shared cell; the table itself stores no cells.
    virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) = 0;
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    virtual double heightForHeaderInSection(UITableView& tableView, NSInteger section) = 0;
    virtual double heightForRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) = 0;
};

// Delegate and data source are held weakly, as UIKit holds them.
class UITableView : public UIView {
public:
    // A table is Plain unless a style is given, and the style cannot change afterwards.
    explicit UITableView(CGRect frame = {}, UITableViewStyle style = UITableViewStyle::Plain)
        : UIView(frame)
        , m_style(style)
    {
    }
    UIViewKind kind() const override { return UIViewKind::TableView; }

    UITableViewStyle style() const { return m_style; }
    // Both getters lock a weak reference and return null once the owner has released the object,
    // so every use must check.
    std::shared_ptr<UITableViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<UITableViewDelegate> delegate) { m_delegate = std::move(delegate); }
    std::shared_ptr<UITableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    void setDataSource(std::weak_ptr<UITableViewDataSource> dataSource) { m_dataSource = std::move(dataSource); }
    double sectionHeaderHeight() const { return m_sectionHeaderHeight; }
    void setSectionHeaderHeight(double height) { m_sectionHeaderHeight = height; }
    double sectionFooterHeight() const { return m_sectionFooterHeight; }
    void setSectionFooterHeight(double height) { m_sectionFooterHeight = height; }

private:
    UITableViewStyle m_style;
    // Weak, so the table does not keep its delegate or data source alive: a pane that owns its
    // table and serves as both forms no ownership cycle.
    std::weak_ptr<UITableViewDelegate> m_delegate;
    std::weak_ptr<UITableViewDataSource> m_dataSource;
    double m_sectionHeaderHeight = 0;
    double m_sectionFooterHeight = 0;
};

} // namespace tw
