/*
 * Wires the host's own pieces into the PaneServices a bundle receives, numbers the file sounds a
 * bundle plays so the page can fetch them by number, and builds the mailto: address that Send
 * opens. The alert presenter, the mail composer and the sound all record into one Effects owned by
 * HostPaneServices.
 */
#include "settings-host/pane_services.h"

#include <algorithm>

namespace tw::host {

// Members are built in declaration order, and m_effects is declared first, so the presenters and
// the sound take references to an object that already exists; the pointers stored in m_services
// point at members and stay valid as long as this object does.
HostPaneServices::HostPaneServices(sd_bus* bus, const Platform& platform, const DeviceProfile& profile)
    : m_uiDevice(profile)
    , m_alerts(m_effects)
    , m_mail(m_effects)
    , m_sound(bus, m_effects)
    , m_urlOpener(bus)
{
    m_services.files = &m_files;
    m_services.distributedCenter = platform.distributedCenter;
    m_services.darwinNotify = platform.darwinNotify;
    m_services.systemSound = &m_sound;
    m_services.device = &m_uiDevice;
    m_services.urlOpener = &m_urlOpener;
    m_services.alertPresenter = &m_alerts;
    m_services.mailComposer = &m_mail;
    m_services.notificationCenter = &m_notificationCenter;
    m_services.runLoop = platform.runLoop;
    m_services.clock = platform.clock;
}

SystemSoundID HostSystemSound::createSystemSound(const std::string& path)
{
    // Only a nonzero id is remembered with its path, so a failed create is never looked up when
    // played.
    const SystemSoundID id = m_sound.createSystemSound(path);
    if (id)
        m_paths[id] = path;
    return id;
}

void HostSystemSound::playSystemSound(SystemSoundID sound)
{
    m_sound.playSystemSound(sound);
    auto it = m_paths.find(sound);
    if (it == m_paths.end())
        return; // vibration, or nothing: nothing to hear in the browser
    // A path gets its number the first time it plays and keeps it afterwards: playing a, b, a
    // records the numbers 1, 2, 1.
    auto played = std::find(m_played.begin(), m_played.end(), it->second);
    if (played == m_played.end())
        played = m_played.insert(m_played.end(), it->second);
    m_effects.sounds.push_back(static_cast<std::uint64_t>(played - m_played.begin()) + 1);
}

const std::string* HostSystemSound::playedPath(std::uint64_t number) const
{
    // Numbers are 1-based, so 0 and anything past the count of played paths give null.
    return number >= 1 && number <= m_played.size() ? &m_played[number - 1] : nullptr;
}

namespace {

// RFC 3986 unreserved characters stay; every other byte is %XX (so a line feed is %0A).
std::string percentEncoded(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // Each other byte becomes two upper-case hex digits, high nibble first: a space (0x20)
            // gives %20.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string mailtoAddress(const std::vector<std::string>& recipients, const std::string& subject, const std::string& body)
{
    std::string address = "mailto:";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        if (i)
            address += ',';
        // An address keeps its "@"; anything that could end the recipient part is encoded.
        for (unsigned char c : recipients[i])
            address += c == '@' ? std::string("@") : percentEncoded(std::string(1, static_cast<char>(c)));
    }
    return address + "?subject=" + percentEncoded(subject) + "&body=" + percentEncoded(body);
}

} // namespace tw::host
