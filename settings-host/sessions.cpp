/*
 * Makes the run's secrets from the kernel's random generator and keeps the browser sessions. A
 * SessionTable holds each session with its cookie in a list ordered by use: find moves a hit to
 * the front, and create adds at the front and drops from the back past the bound, telling the
 * dropped callback first. Each Session numbers the alerts and mail sheets a request presented from
 * one counter, so within a session an alert and a sheet never share a number, and it trims each
 * list to its limit, oldest first. The Session pointers handed out are owned by the table's list.
 */
#include "settings-host/sessions.h"

#include <algorithm>
#include <cstdio>
#include <sys/random.h>

namespace tw::host {

namespace {

// 128 bits for every secret: the run's key, session cookies, page tokens.
constexpr std::size_t kSecretBytes = 16;

// Drops from the front, the oldest end of the vectors: 10 entries with a bound of 8 lose the first
// 2.
template<typename Pair>
void keepNewest(std::vector<Pair>& open, std::size_t bound)
{
    if (open.size() > bound)
        open.erase(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(open.size() - bound));
}

} // namespace

std::optional<std::string> randomHex(std::size_t bytes)
{
    std::string random(bytes, '\0');
    // A short read counts as failure, so no secret comes back shorter than asked.
    if (getrandom(random.data(), bytes, 0) != static_cast<ssize_t>(bytes))
        return std::nullopt;
    std::string hex;
    char digits[3];
    for (unsigned char b : random) {
        // Two lowercase digits per byte, so 16 bytes give 32 characters; the third char of the
        // buffer holds the terminator.
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

Session::Session(std::string token, const DeviceProfile& profile, const SessionLimits& limits)
    : m_token(std::move(token))
    , m_limits(limits)
    , m_navigation(profile, limits.screens)
{
}

ShownEffects Session::adopt(Effects& effects)
{
    ShownEffects shown;
    for (const MFMailComposeViewController* gone : effects.dismissedSheets)
        std::erase_if(m_sheets, [gone](const auto& open) { return open.second.get() == gone; });
    for (auto& alert : effects.alerts) {
        m_alerts.emplace_back(m_nextId++, alert);
        shown.alerts.push_back(m_alerts.back());
    }
    for (auto& sheet : effects.sheets) {
        // A sheet presented and dismissed in the same request is never numbered or shown.
        const bool dismissedAlready = std::find(effects.dismissedSheets.begin(), effects.dismissedSheets.end(), sheet.get()) != effects.dismissedSheets.end();
        if (dismissedAlready)
            continue;
        m_sheets.emplace_back(m_nextId++, sheet);
        shown.sheets.push_back(m_sheets.back());
    }
    shown.sounds = std::move(effects.sounds);
    effects = {};
    // Trimming can drop what this very request added: 10 new alerts with a limit of 8 and none
    // open keep only the last 8, and the erase below takes the first two out of the answer.
    keepNewest(m_alerts, m_limits.alerts);
    keepNewest(m_sheets, m_limits.mailSheets);
    // Only what is still open is shown.
    std::erase_if(shown.alerts, [this](const auto& a) { return !alert(a.first); });
    std::erase_if(shown.sheets, [this](const auto& s) { return !sheet(s.first); });
    return shown;
}

std::shared_ptr<UIAlertView> Session::alert(std::uint64_t id) const
{
    auto it = std::find_if(m_alerts.begin(), m_alerts.end(), [id](const auto& open) { return open.first == id; });
    return it == m_alerts.end() ? nullptr : it->second;
}

std::shared_ptr<MFMailComposeViewController> Session::sheet(std::uint64_t id) const
{
    auto it = std::find_if(m_sheets.begin(), m_sheets.end(), [id](const auto& open) { return open.first == id; });
    return it == m_sheets.end() ? nullptr : it->second;
}

bool Session::press(std::uint64_t id, NSInteger buttonIndex)
{
    auto it = std::find_if(m_alerts.begin(), m_alerts.end(), [id](const auto& open) { return open.first == id; });
    if (it == m_alerts.end() || buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) >= it->second->buttonTitles().size())
        return false;
    // The alert is erased before pressButton runs, so its delegate sees it already closed; the
    // local shared_ptr keeps it alive through the call.
    std::shared_ptr<UIAlertView> alert = std::move(it->second);
    m_alerts.erase(it);
    alert->pressButton(buttonIndex);
    return true;
}

SessionTable::SessionTable(std::string key, const DeviceProfile& profile, SessionLimits limits, std::size_t maxSessions,
    std::function<void(Session&)> dropped)
    : m_key(std::move(key))
    , m_profile(profile)
    , m_limits(limits)
    , m_maxSessions(maxSessions)
    , m_dropped(std::move(dropped))
{
}

bool SessionTable::isKey(const std::string& candidate) const
{
    return sameSecret(candidate, m_key);
}

Session* SessionTable::find(const std::string& cookie)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (sameSecret(it->cookie, cookie)) {
            // splice relinks the node without copying, keeping the list in most-recently-used
            // order.
            m_sessions.splice(m_sessions.begin(), m_sessions, it);
            return m_sessions.front().session.get();
        }
    }
    return nullptr;
}

Session* SessionTable::create(std::string& cookie)
{
    auto value = randomHex(kSecretBytes);
    auto token = randomHex(kSecretBytes);
    // Both secrets are drawn before anything is inserted, so a failure leaves the table unchanged
    // and the cookie untouched.
    if (!value || !token)
        return nullptr;
    m_sessions.push_front({ *value, std::make_unique<Session>(std::move(*token), m_profile, m_limits) });
    // With a bound of 4, a fifth session drops the one used longest ago, after handing it to the
    // callback.
    while (m_sessions.size() > m_maxSessions) {
        if (m_dropped)
            m_dropped(*m_sessions.back().session);
        m_sessions.pop_back();
    }
    cookie = std::move(*value);
    return m_sessions.front().session.get();
}

std::optional<std::string> newRunKey()
{
    return randomHex(kSecretBytes);
}

} // namespace tw::host
