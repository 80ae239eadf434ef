// Opening a web or mail address on this host: xdg-open hands it to the user's browser or mail
// program when the host has one, and every address is announced as Opened(s) on the session bus,
// where tests and the demo see it.
#pragma once

#include "platform/url_opener.h"

#include <string>

typedef struct sd_bus sd_bus;

namespace tw {

namespace dbus {
inline constexpr const char* kUrlOpenerPath = "/org/tidewatch/UrlOpener";
inline constexpr const char* kUrlOpenerInterface = "org.tidewatch.UrlOpener";
inline constexpr const char* kOpenedMember = "Opened";
} // namespace dbus

class LinuxUrlOpener final : public UrlOpener {
public:
    // bus: null without a session bus (nothing is announced).
    explicit LinuxUrlOpener(sd_bus* bus) : m_bus(bus) { }

    // True when the address has a scheme this host opens (http, https, mailto); only those reach
    // xdg-open, so a settings value cannot make it open a local file or read an option.
    bool openURL(const std::string& url) override;

private:
    sd_bus* m_bus;
};

// True for an http:, https: or mailto: address without control characters.
bool isOpenableAddress(const std::string& url);

} // namespace tw
