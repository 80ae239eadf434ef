// D-Bus match rules for the broadcast signals the host layer listens to.
//
// sd-bus parses a match rule itself as well as sending it to the bus, and its parser escapes
// quotes and backslashes differently from the bus's, so a name holding either could never match.
// The centers therefore hand their rules to the bus directly (BusMatchRules) and compare names
// themselves in a filter: the bus routes only exact matches here, and the filter is exact too.
#pragma once

#include <map>
#include <string>
#include <vector>

typedef struct sd_bus sd_bus;

namespace tw {

// A value quoted for a bus match rule: inside single quotes, where a quote is written '\''.
std::string quoteMatchValue(const std::string& value);

// type='signal' with the given sender (omitted when empty), path, interface and member, and argN
// equal to args[N] for each given argument.
std::string signalMatchRule(const std::string& sender, const std::string& path, const std::string& interface,
    const std::string& member, const std::vector<std::string>& args);

// Rules installed on the bus, counted, so equal subscriptions share one rule. Loop thread only.
class BusMatchRules {
public:
    explicit BusMatchRules(sd_bus* bus) : m_bus(bus) { }
    ~BusMatchRules();
    BusMatchRules(const BusMatchRules&) = delete;
    BusMatchRules& operator=(const BusMatchRules&) = delete;

    // The first holder of a rule waits for the bus to install it, so whatever is posted after
    // this returns is routed here. False, holding nothing, when the bus refuses the rule.
    bool add(const std::string& rule);
    // The last holder's release removes the rule without waiting.
    void remove(const std::string& rule);

private:
    sd_bus* m_bus;
    std::map<std::string, int> m_holders;
};

} // namespace tw
