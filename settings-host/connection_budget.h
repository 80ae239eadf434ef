// Which connections the host keeps. Every connection must deliver a complete request head within
// the head deadline (idle and trickling peers are closed); when the limit is reached, the oldest
// connection that has not shown a session goes first, so strangers cannot crowd out the page.
// Pure bookkeeping on the loop's clock; the server closes what it is told to.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tw::host {

class ConnectionBudget {
public:
    using Id = std::uintptr_t;

    ConnectionBudget(std::size_t limit, std::uint64_t headDeadlineUsec);

    // A new connection at `now`. Returns the connections to close to stay within the limit: the
    // oldest untrusted ones, the new one itself when every other is trusted.
    std::vector<Id> accepted(Id connection, std::uint64_t now);
    // Its request head is complete; a trusted head (one with a session) marks the connection for good.
    void headComplete(Id connection, bool trusted);
    // An answer went out and the connection stays open: the next head is due within the deadline.
    void awaitingHead(Id connection, std::uint64_t now);
    void closed(Id connection);

    // Connections whose head is overdue at `now`; each is reported once.
    std::vector<Id> overdue(std::uint64_t now);
    // The earliest head deadline of a connection still open, if any.
    std::optional<std::uint64_t> nextDeadline() const;
    // Open connections not yet told to close.
    std::size_t openCount() const;

private:
    struct Entry {
        Id id;
        std::uint64_t acceptedAt;
        std::uint64_t headDue; // 0: a head is complete and its answer pending
        bool trusted = false;
        bool closing = false; // told to close, not yet gone
    };
    Entry* find(Id connection);

    std::size_t m_limit;
    std::uint64_t m_headDeadline;
    std::vector<Entry> m_entries; // in order of acceptance
};

} // namespace tw::host
