// The system log: one entry per event, a message a person reads and fields a query selects by.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tw {

// The syslog levels the daemon uses, with their numbers.
enum class JournalPriority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

struct JournalEntry {
    JournalPriority priority = JournalPriority::Info;
    std::string message;
    // Upper-case field names; values already on one line.
    std::vector<std::pair<std::string, std::string>> fields;
};

class Journal {
public:
    virtual ~Journal() = default;
    // Never blocks the caller: an entry the log cannot take now is dropped.
    virtual void write(JournalEntry entry) = 0;
};

} // namespace tw
