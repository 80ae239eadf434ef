/*
 * Builds D-Bus signal match rule strings and counts holders per rule, so equal subscriptions share
 * one AddMatch on the bus. add() installs a rule with a blocking call only for its first holder;
 * remove() sends RemoveMatch without waiting once the count reaches zero; the destructor sends
 * RemoveMatch for every rule still held.
 */
#include "platform/linux/linux_match_rule.h"

#include <systemd/sd-bus.h>

namespace tw {

namespace {
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kBusInterface = "org.freedesktop.DBus";
} // namespace

std::string quoteMatchValue(const std::string& value)
{
    std::string quoted = "'";
    for (char c : value) {
        // Example: it's becomes 'it'\''s': close the quote, an escaped quote, reopen.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string signalMatchRule(const std::string& sender, const std::string& path, const std::string& interface,
    const std::string& member, const std::vector<std::string>& args)
{
    std::string rule = "type='signal'";
    if (!sender.empty())
        rule += ",sender=" + quoteMatchValue(sender);
    rule += ",path=" + quoteMatchValue(path);
    rule += ",interface=" + quoteMatchValue(interface);
    rule += ",member=" + quoteMatchValue(member);
    // Example: args {"a","b"} append ",arg0='a',arg1='b'".
    for (std::size_t i = 0; i < args.size(); ++i)
        rule += ",arg" + std::to_string(i) + "=" + quoteMatchValue(args[i]);
    return rule;
}

BusMatchRules::~BusMatchRules()
{
    for (const auto& [rule, holders] : m_holders)
        sd_bus_call_method_async(m_bus, nullptr, kBusName, kBusPath, kBusInterface, "RemoveMatch", nullptr, nullptr, "s", rule.c_str());
}

bool BusMatchRules::add(const std::string& rule)
{
    auto it = m_holders.find(rule);
    if (it != m_holders.end()) {
        ++it->second;
        return true;
    }
    sd_bus_error error {}; // SD_BUS_ERROR_NULL, without the C compound literal
    const int result = sd_bus_call_method(m_bus, kBusName, kBusPath, kBusInterface, "AddMatch", &error, nullptr, "s", rule.c_str());
    sd_bus_error_free(&error);
    // A refused rule leaves no entry, so a later add() tries the bus again.
    if (result < 0)
        return false;
    m_holders.emplace(rule, 1);
    return true;
}

void BusMatchRules::remove(const std::string& rule)
{
    auto it = m_holders.find(rule);
    // An unknown rule is ignored; a held rule loses one holder and is removed only at zero.
    if (it == m_holders.end() || --it->second > 0)
        return;
    m_holders.erase(it);
    // No callback: the call goes out without asking for a reply.
    sd_bus_call_method_async(m_bus, nullptr, kBusName, kBusPath, kBusInterface, "RemoveMatch", nullptr, nullptr, "s", rule.c_str());
}

} // namespace tw
