// Alerts (UIAlertView): the pane builds one and shows it; the presenter (the host, or a test)
// puts it in front of the user and later reports the pressed button to the alert's delegate.
#pragma once

#include "platform/ui_views.h"

#include <memory>
#include <string>
#include <vector>

namespace tw {

class UIAlertView;

class UIAlertViewDelegate {
public:
    virtual ~UIAlertViewDelegate() = default;
    // alertView:clickedButtonAtIndex:. Index 0 is the cancel button, the other buttons follow in order.
    virtual void clickedButtonAtIndex(UIAlertView& alertView, NSInteger buttonIndex) = 0;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert until the user closes it; the presenter keeps it alive meanwhile.
    virtual void present(std::shared_ptr<UIAlertView> alert) = 0;
};

// The delegate is held weakly: a controller that is gone receives no button presses.
class UIAlertView : public std::enable_shared_from_this<UIAlertView> {
public:
    UIAlertView(std::string title, std::string message, std::weak_ptr<UIAlertViewDelegate> delegate,
        std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles)
        : m_title(std::move(title))
        , m_message(std::move(message))
        , m_delegate(std::move(delegate))
        , m_cancelButtonTitle(std::move(cancelButtonTitle))
        , m_otherButtonTitles(std::move(otherButtonTitles))
    {
    }

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }
    std::shared_ptr<UIAlertViewDelegate> delegate() const { return m_delegate.lock(); }
    bool hasDelegate() const { return !m_delegate.expired(); }
    const std::string& cancelButtonTitle() const { return m_cancelButtonTitle; }
    const std::vector<std::string>& otherButtonTitles() const { return m_otherButtonTitles; }
    // Every button title by index: the cancel button first.
    std::vector<std::string> buttonTitles() const
    {
        std::vector<std::string> titles { m_cancelButtonTitle };
        titles.insert(titles.end(), m_otherButtonTitles.begin(), m_otherButtonTitles.end());
        return titles;
    }
    NSInteger tag() const { return m_tag; }
    void setTag(NSInteger tag) { m_tag = tag; }

    // Hands the alert to the presenter; without one it is a silent no-op. Must be owned by a shared_ptr.
    void show(AlertPresenter* presenter)
    {
        if (presenter)
            presenter->present(shared_from_this());
    }
    // What the presenter does when the user presses a button: tell the delegate, if it still lives.
    void pressButton(NSInteger buttonIndex)
    {
        if (auto delegate = m_delegate.lock())
            delegate->clickedButtonAtIndex(*this, buttonIndex);
    }

private:
    std::string m_title;
    std::string m_message;
    std::weak_ptr<UIAlertViewDelegate> m_delegate;
    std::string m_cancelButtonTitle;
    std::vector<std::string> m_otherButtonTitles;
    NSInteger m_tag = 0;
};

} // namespace tw
