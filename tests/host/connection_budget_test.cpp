// Which connections the host keeps, on the loop's clock: heads are due within the deadline, and a
// full server closes strangers before the page's own connections.
#include "settings-host/connection_budget.h"

#include <gtest/gtest.h>

namespace tw::host {
namespace {

constexpr std::uint64_t kSecond = 1'000'000;
using Ids = std::vector<ConnectionBudget::Id>;

TEST(ConnectionBudget, AHeadIsDueWithinTheDeadlineHoweverSlowlyItComes)
{
    ConnectionBudget budget(64, 10 * kSecond);
    budget.accepted(1, 0);
    budget.accepted(2, 3 * kSecond);
    EXPECT_EQ(budget.nextDeadline(), 10 * kSecond);
    EXPECT_EQ(budget.overdue(10 * kSecond - 1), Ids {});
    EXPECT_EQ(budget.overdue(10 * kSecond), Ids { 1 }); // bytes it may have sent meanwhile do not count
    EXPECT_EQ(budget.overdue(11 * kSecond), Ids {}); // told once
    EXPECT_EQ(budget.nextDeadline(), 13 * kSecond);
    // A complete head stops the clock until its answer has gone out; then the next head is due.
    budget.headComplete(2, true);
    EXPECT_EQ(budget.nextDeadline(), std::nullopt);
    EXPECT_EQ(budget.overdue(100 * kSecond), Ids {}); // a long poll waits as long as it must
    budget.awaitingHead(2, 100 * kSecond);
    EXPECT_EQ(budget.overdue(110 * kSecond), Ids { 2 });
    budget.closed(1);
    budget.closed(2);
    EXPECT_EQ(budget.openCount(), 0u);
    EXPECT_EQ(budget.nextDeadline(), std::nullopt);
}

TEST(ConnectionBudget, WhenFullTheOldestStrangerGoesFirst)
{
    ConnectionBudget budget(3, 10 * kSecond);
    EXPECT_EQ(budget.accepted(1, 0), Ids {});
    EXPECT_EQ(budget.accepted(2, 1), Ids {});
    budget.headComplete(2, true); // the page's own
    EXPECT_EQ(budget.accepted(3, 2), Ids {});
    EXPECT_EQ(budget.accepted(4, 3), Ids { 1 });
    EXPECT_EQ(budget.accepted(5, 4), Ids { 3 });
    // A stranger that sent a head without a session stays a stranger.
    budget.headComplete(4, false);
    EXPECT_EQ(budget.accepted(6, 5), Ids { 4 });
    // Closing ones no longer count; once gone they are forgotten.
    EXPECT_EQ(budget.openCount(), 3u);
    budget.closed(1);
    budget.closed(3);
    budget.closed(4);
    // With every other connection trusted, the newcomer is the one that goes.
    budget.headComplete(5, true);
    budget.headComplete(6, true);
    EXPECT_EQ(budget.accepted(7, 6), Ids { 7 });
    EXPECT_EQ(budget.openCount(), 3u);
}

} // namespace
} // namespace tw::host
