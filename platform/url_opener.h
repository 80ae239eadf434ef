// UIApplication openURL: hands an address to the system, which opens it outside the pane.
#pragma once

#include <string>

namespace tw {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the system cannot open the address; callers ignore it.
    virtual bool openURL(const std::string& url) = 0;
};

} // namespace tw
