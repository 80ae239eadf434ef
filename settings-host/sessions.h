// Who is let in, and what each of them holds. The host's printed address carries a key for the
// run; a browser that opens it is given a session, kept in an HttpOnly, SameSite=Strict cookie.
// A session holds its own navigation stack, the alerts and mail sheets shown to it, and a token
// its page sends with every change. Everything a session holds is bounded, and so is the number
// of sessions: the least recently used one goes first.
#pragma once

#include "settings-host/navigation.h"
#include "settings-host/pane_services.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::host {

struct SessionLimits {
    std::size_t screens = 8;
    std::size_t alerts = 8;
    std::size_t mailSheets = 2;
    std::size_t waitingPolls = 4;
};

// What a request made the page show, with the numbers the page answers them by.
struct ShownEffects {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<UIAlertView>>> alerts;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<MFMailComposeViewController>>> sheets;
    std::vector<std::uint64_t> sounds;
};

class Session {
public:
    Session(std::string token, const DeviceProfile& profile, const SessionLimits& limits);

    // Sent by the page with every change, beside the cookie.
    const std::string& token() const { return m_token; }
    Navigation& navigation() { return m_navigation; }

    // Takes over what a request presented: alerts and sheets are kept, numbered, until the user
    // answers them; beyond the bounds the oldest are dropped unanswered. Sheets the bundle
    // dismissed are let go. The effects are left empty.
    ShownEffects adopt(Effects& effects);
    // Null when no alert or sheet of that number is open.
    std::shared_ptr<UIAlertView> alert(std::uint64_t id) const;
    std::shared_ptr<MFMailComposeViewController> sheet(std::uint64_t id) const;
    // The user pressed a button: the alert closes, then its delegate hears of it. False for a
    // button the alert does not have.
    bool press(std::uint64_t id, NSInteger buttonIndex);
    std::size_t openAlerts() const { return m_alerts.size(); }
    std::size_t openSheets() const { return m_sheets.size(); }

private:
    std::string m_token;
    SessionLimits m_limits;
    Navigation m_navigation;
    std::uint64_t m_nextId = 1;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<UIAlertView>>> m_alerts; // oldest first
    std::vector<std::pair<std::uint64_t, std::shared_ptr<MFMailComposeViewController>>> m_sheets;
};

class SessionTable {
public:
    // key: the run's secret, as printed in the address. `dropped` hears of a session just before
    // it goes, so what waits for it can be answered.
    SessionTable(std::string key, const DeviceProfile& profile, SessionLimits limits, std::size_t maxSessions,
        std::function<void(Session&)> dropped = {});

    bool isKey(const std::string& candidate) const;
    const std::string& key() const { return m_key; }
    // The session of a cookie value, marked as just used; null for an unknown or dropped one.
    Session* find(const std::string& cookie);
    // A new session and its cookie value; the least recently used one is dropped beyond the bound.
    // Null when the kernel's random generator fails.
    Session* create(std::string& cookie);
    const SessionLimits& limits() const { return m_limits; }
    template<typename Visit>
    void forEach(Visit visit)
    {
        for (Entry& entry : m_sessions)
            visit(*entry.session);
    }

private:
    struct Entry {
        std::string cookie;
        std::unique_ptr<Session> session;
    };
    std::string m_key;
    const DeviceProfile& m_profile;
    SessionLimits m_limits;
    std::size_t m_maxSessions;
    std::function<void(Session&)> m_dropped;
    std::list<Entry> m_sessions; // most recently used first
};

// The run's key: 128 random bits as hexadecimal digits; nullopt when the kernel's generator fails.
std::optional<std::string> newRunKey();
// `bytes` random bytes from the kernel's generator as hexadecimal digits; nullopt on failure.
std::optional<std::string> randomHex(std::size_t bytes);
// Equal texts in a time that does not depend on where they first differ.
bool sameSecret(const std::string& a, const std::string& b);

} // namespace tw::host
