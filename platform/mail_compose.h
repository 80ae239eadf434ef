// The mail compose sheet (MFMailComposeViewController) and the service that presents it. The
// presenter shows the sheet and, when the user is done, reports the result to the sheet's delegate.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tw {

enum class MFMailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MFMailComposeViewController;

class MFMailComposeViewControllerDelegate {
public:
    virtual ~MFMailComposeViewControllerDelegate() = default;
    // mailComposeController:didFinishWithResult:error:; error is empty when there was none.
    virtual void didFinishWithResult(MFMailComposeViewController& controller, MFMailComposeResult result, const std::string& error) = 0;
};

class MFMailComposeViewController {
public:
    std::shared_ptr<MFMailComposeViewControllerDelegate> mailComposeDelegate() const { return m_mailComposeDelegate.lock(); }
    void setMailComposeDelegate(std::weak_ptr<MFMailComposeViewControllerDelegate> delegate) { m_mailComposeDelegate = std::move(delegate); }
    const std::string& subject() const { return m_subject; }
    void setSubject(std::string subject) { m_subject = std::move(subject); }
    const std::string& messageBody() const { return m_messageBody; }
    bool isHTML() const { return m_isHTML; }
    void setMessageBody(std::string body, bool isHTML)
    {
        m_messageBody = std::move(body);
        m_isHTML = isHTML;
    }
    const std::vector<std::string>& toRecipients() const { return m_toRecipients; }
    void setToRecipients(std::vector<std::string> recipients) { m_toRecipients = std::move(recipients); }

    // What the presenter does when the user sends, saves or cancels: tell the delegate, if it lives.
    void finish(MFMailComposeResult result, const std::string& error = {})
    {
        if (auto delegate = m_mailComposeDelegate.lock())
            delegate->didFinishWithResult(*this, result, error);
    }

private:
    std::weak_ptr<MFMailComposeViewControllerDelegate> m_mailComposeDelegate;
    std::string m_subject;
    std::string m_messageBody;
    bool m_isHTML = false;
    std::vector<std::string> m_toRecipients;
};

class MailComposer {
public:
    virtual ~MailComposer() = default;
    // MFMailComposeViewController canSendMail: a mail account is set up.
    virtual bool canSendMail() = 0;
    // presentViewController:animated:completion: of the sheet; the presenter keeps it alive while shown.
    virtual void presentViewController(std::shared_ptr<MFMailComposeViewController> sheet, bool animated) = 0;
    // dismissViewControllerAnimated:completion:, for the sheet on screen.
    virtual void dismissViewController(MFMailComposeViewController& sheet, bool animated) = 0;
};

} // namespace tw
