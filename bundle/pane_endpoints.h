// The addresses behind the pane's buttons. Each is a setting with a built-in default, so an
// installation can point them elsewhere without a new build; the reset removes them and the
// defaults apply again.
#pragma once

#include "platform/files.h"

#include <string>

namespace tw {

enum class PaneEndpoint { EuroDonationPage, DollarDonationPage, CreditsPage, MakerSite, SupportAddress };

// The settings key of an endpoint.
const char* paneEndpointKey(PaneEndpoint endpoint);
// The built-in address of an endpoint.
std::string defaultPaneEndpoint(PaneEndpoint endpoint);
// The address to use now: the setting when it holds a usable one (a page: an http or https
// address; the support address: a mail address), otherwise the built-in one. files may be null.
std::string paneEndpoint(Files* files, PaneEndpoint endpoint);

} // namespace tw
