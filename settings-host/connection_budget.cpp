/*
 * Keeps bookkeeping on open connections in order of acceptance. Each entry holds its head
 * deadline, whether a trusted head was seen, and whether the server was told to close it.
 * accepted() adds an entry and returns untrusted victims, oldest first, while the open count
 * exceeds the limit. overdue() and nextDeadline() drive the server's timer, and closed() removes
 * the entry once the server has closed the connection.
 */
#include "settings-host/connection_budget.h"

#include <algorithm>

namespace tw::host {

ConnectionBudget::ConnectionBudget(std::size_t limit, std::uint64_t headDeadlineUsec)
    : m_limit(limit)
    , m_headDeadline(headDeadlineUsec)
{
}

ConnectionBudget::Entry* ConnectionBudget::find(Id connection)
{
    // This is a linear search, over at most the limit plus the connections still closing.
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [connection](const Entry& e) { return e.id == connection; });
    return it == m_entries.end() ? nullptr : &*it;
}

std::vector<ConnectionBudget::Id> ConnectionBudget::accepted(Id connection, std::uint64_t now)
{
    m_entries.push_back({ connection, now, now + m_headDeadline });
    std::vector<Id> close;
    // With a limit of 2, trusted A, untrusted B and the new C, three are open, so B is marked
    // closing; two remain and {B} is returned.
    while (openCount() > m_limit) {
        // Oldest first: the newest is most likely the page's own, about to send its head.
        auto victim = std::find_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.closing && !e.trusted; });
        // When every older connection is trusted, the new one is the first untrusted entry and
        // becomes the victim.
        if (victim == m_entries.end())
            break; // cannot happen: the new connection is untrusted
        victim->closing = true;
        close.push_back(victim->id);
    }
    return close;
}

void ConnectionBudget::headComplete(Id connection, bool trusted)
{
    if (Entry* entry = find(connection)) {
        // Zero suspends the deadline while the answer is pending, so a slow answer such as a long
        // poll is not closed as idle; awaitingHead sets it again.
        entry->headDue = 0;
        // Trust once given stays, whatever later heads carry.
        entry->trusted = entry->trusted || trusted;
    }
}

void ConnectionBudget::awaitingHead(Id connection, std::uint64_t now)
{
    if (Entry* entry = find(connection))
        entry->headDue = now + m_headDeadline;
}

void ConnectionBudget::closed(Id connection)
{
    // An id that is not present changes nothing.
    std::erase_if(m_entries, [connection](const Entry& e) { return e.id == connection; });
}

std::vector<ConnectionBudget::Id> ConnectionBudget::overdue(std::uint64_t now)
{
    std::vector<Id> close;
    for (Entry& entry : m_entries) {
        // The closing flag makes each overdue connection reported only once.
        if (!entry.closing && entry.headDue && entry.headDue <= now) {
            entry.closing = true;
            close.push_back(entry.id);
        }
    }
    return close;
}

std::optional<std::uint64_t> ConnectionBudget::nextDeadline() const
{
    std::optional<std::uint64_t> next;
    for (const Entry& entry : m_entries) {
        // Entries already told to close are skipped, since their deadline no longer matters.
        if (!entry.closing && entry.headDue && (!next || entry.headDue < *next))
            next = entry.headDue;
    }
    return next;
}

std::size_t ConnectionBudget::openCount() const
{
    return static_cast<std::size_t>(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& e) { return !e.closing; }));
}

} // namespace tw::host
