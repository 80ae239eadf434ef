#include "settings-host/pane_services.h"

#include <algorithm>

namespace tw::host {

void HostNotificationCenter::addObserver(const void* observer, const std::string& name, Handler handler)
{
    m_observations.push_back({ observer, name, std::make_shared<Handler>(std::move(handler)) });
}

void HostNotificationCenter::removeObserver(const void* observer)
{
    std::erase_if(m_observations, [observer](const Observation& o) { return o.observer == observer; });
}

void HostNotificationCenter::postNotificationName(const std::string& name)
{
    // A handler may add or remove observers: call the ones registered now, while they still are.
    std::vector<Observation> now = m_observations;
    for (const Observation& o : now) {
        const bool stillThere = std::any_of(m_observations.begin(), m_observations.end(),
            [&o](const Observation& current) { return current.handler == o.handler; });
        if (o.name == name && stillThere)
            (*o.handler)();
    }
}

void HostAlertPresenter::present(std::shared_ptr<UIAlertView> alert)
{
    const std::uint64_t id = m_nextId++;
    m_open.emplace(id, std::move(alert));
    m_effects.alerts.push_back(id);
}

std::shared_ptr<UIAlertView> HostAlertPresenter::alert(std::uint64_t id) const
{
    auto it = m_open.find(id);
    return it == m_open.end() ? nullptr : it->second;
}

bool HostAlertPresenter::press(std::uint64_t id, NSInteger buttonIndex)
{
    auto it = m_open.find(id);
    if (it == m_open.end() || buttonIndex < 0 || static_cast<std::size_t>(buttonIndex) >= it->second->buttonTitles().size())
        return false;
    std::shared_ptr<UIAlertView> alert = std::move(it->second);
    m_open.erase(it);
    alert->pressButton(buttonIndex);
    return true;
}

void HostMailComposer::presentViewController(std::shared_ptr<MFMailComposeViewController> sheet, bool)
{
    const std::uint64_t id = m_nextId++;
    m_open.emplace(id, std::move(sheet));
    m_effects.mail = id;
}

void HostMailComposer::dismissViewController(MFMailComposeViewController& sheet, bool)
{
    std::erase_if(m_open, [&sheet](const auto& entry) { return entry.second.get() == &sheet; });
}

std::shared_ptr<MFMailComposeViewController> HostMailComposer::sheet(std::uint64_t id) const
{
    auto it = m_open.find(id);
    return it == m_open.end() ? nullptr : it->second;
}

SystemSoundID HostSystemSound::createSystemSound(const std::string& path)
{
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
    auto played = std::find(m_played.begin(), m_played.end(), it->second);
    if (played == m_played.end())
        played = m_played.insert(m_played.end(), it->second);
    m_effects.sounds.push_back(static_cast<std::uint64_t>(played - m_played.begin()) + 1);
}

const std::string* HostSystemSound::playedPath(std::uint64_t number) const
{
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
