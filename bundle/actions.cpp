// The root list's buttons and the alerts and mail sheet they open.
#include "bundle/tidewatch_controller.h"

#include "shared/digest.h"

namespace tw {

// TODO(actions): post "Manual Refresh".
void tidewatchController::updateNow() { }

// TODO(actions): replace the file with the seven reset values under the lock, then post
// "Load Settings", "Disable" and the preferences Darwin notification.
void tidewatchController::resetAll() { }

// TODO(actions): the currency alert, tag 2.
void tidewatchController::donate() { }

// TODO(actions): tag 2 opens the euro or dollar donation page; other tags do nothing.
void tidewatchController::clickedButtonAtIndex(UIAlertView&, NSInteger) { }

// TODO(actions): the alert-style explanation, tag 3 from system 8.0, tag 4 before.
void tidewatchController::setAlertStyle() { }

// TODO(actions): the support mail, or the no-account alert.
void tidewatchController::contact() { }

// TODO(actions): dismiss the sheet, animated, whatever the result.
void tidewatchController::didFinishWithResult(MFMailComposeViewController&, MFMailComposeResult, const std::string&) { }

std::string tidewatchController::MD5String(std::string_view text)
{
    return tw::MD5String(text);
}

// TODO(actions): open the credits page.
void tidewatchController::openCredits() { }

// TODO(actions): open the maker's site.
void tidewatchController::openTweaks() { }

} // namespace tw
