// The run loop's contract, held by the fake and the host loop alike.
#include "contract/loop_harness.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

// Each typed test gets a fresh Harness, and loop() and clock() hand out its members, so the same
// test body runs once per listed loop type against that type's own loop and clock.
template<typename Harness>
class RunLoopContract : public ::testing::Test {
protected:
    RunLoop& loop() { return m_harness.loop; }
    Clock& clock() { return m_harness.clock; }
    // Turns a delay in milliseconds into an absolute fire date on the harness clock, which counts
    // seconds: with now() at 100.0, inMilliseconds(20) gives 100.02.
    double inMilliseconds(double ms) { return clock().now() + ms / 1000; }
    // The qualified name calls the free helper rather than this member; each test asserts its
    // result is true before checking what ran.
    bool runUntilStopped() { return test::runUntilStopped(loop(), clock()); }

    Harness m_harness;
};

using Loops = ::testing::Types<FakeLoop, LinuxLoop>;
// Instantiates every test below once for FakeLoop and once for LinuxLoop; HarnessName supplies the
// per-type suffix in test names.
TYPED_TEST_SUITE(RunLoopContract, Loops, HarnessName);

TYPED_TEST(RunLoopContract, TasksPostedFromOtherThreadsRunOnTheLoopThreadOnceEachInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kTasksEach = 500;
    std::vector<std::vector<int>> seen(kThreads);
    int total = 0;
    bool offLoopThread = false;
    // The loop is later run on this same thread by runUntilStopped, so every task must see this
    // id.
    const auto loopThread = std::this_thread::get_id();
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasksEach; ++i) {
                // Each task copies its own t and i. seen, total and the flag are shared by
                // reference and touched only inside tasks, so the test depends on tasks running
                // one at a time on the loop thread.
                this->loop().post([&, t, i] {
                    offLoopThread |= std::this_thread::get_id() != loopThread;
                    seen[t].push_back(i);
                    // Only the last of the 2000 tasks (4 × 500) stops the loop, so the run ends
                    // once every post has run.
                    if (++total == kThreads * kTasksEach)
                        this->loop().stop();
                });
            }
        });
    }
    // Joining before running means all 2000 posts are queued before the first runs. Tasks from
    // different threads may interleave, so only order within each thread is checked.
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(this->runUntilStopped());
    EXPECT_FALSE(offLoopThread);
    // seen[t] must be exactly 0..499 in order: one entry per task, none lost, duplicated or
    // reordered within a thread.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kTasksEach)) << "thread " << t;
        for (int i = 0; i < kTasksEach; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TYPED_TEST(RunLoopContract, TaskPostedByATaskRunsAfterTheTasksAlreadyQueued)
{
    std::vector<std::string> order;
    this->loop().post([&] {
        order.push_back("first");
        // A post made inside a running task goes to the back of the queue: it neither runs nested
        // nor overtakes "second", which was queued earlier.
        this->loop().post([&] {
            order.push_back("posted by first");
            this->loop().stop();
        });
        order.push_back("first ends");
    });
    this->loop().post([&] { order.push_back("second"); });
    ASSERT_TRUE(this->runUntilStopped());
    EXPECT_EQ(order, (std::vector<std::string> { "first", "first ends", "second", "posted by first" }));
}

// Work that can be merged waits for a moment with nothing else to do: a chain of tasks, each
// posting the next, and a due timer all go first.
TYPED_TEST(RunLoopContract, AnIdleTaskRunsOnceNothingElseIsReady)
{
    std::vector<std::string> order;
    int chain = 0;
    // link reposts itself until chain reaches 50, so a fresh ready task exists on each of 50 turns
    // and must keep the idle task waiting the whole time.
    std::function<void()> link = [&] {
        order.push_back("link");
        if (++chain < 50)
            this->loop().post(link);
    };
    // The idle task, the timer and the chain are all started from inside one task, so they begin
    // competing on the same loop turn.
    this->loop().post([&] {
        this->loop().postWhenIdle([&] {
            order.push_back("idle");
            // Inside the idle task, a second idle task and a plain post are queued; the plain post
            // must run first, the second idle task only after.
            this->loop().postWhenIdle([&] {
                order.push_back("idle again");
                this->loop().stop();
            });
            this->loop().post([&] { order.push_back("posted by idle"); });
        });
        // A timer due now is ready at once and must also run before the idle task.
        this->loop().scheduleTimer(this->clock().now(), 0, [&] { order.push_back("timer"); });
        link();
    });
    ASSERT_TRUE(this->runUntilStopped());
    // 54 = 50 links + 1 timer + "idle" + "posted by idle" + "idle again".
    ASSERT_EQ(order.size(), 54u);
    // The first 51 entries hold the links and the timer in whatever interleaving the loop picks;
    // the idle work fills the last three.
    EXPECT_EQ(std::count(order.begin(), order.begin() + 51, "link"), 50);
    EXPECT_EQ(std::count(order.begin(), order.begin() + 51, "timer"), 1);
    EXPECT_EQ((std::vector<std::string>(order.end() - 3, order.end())),
        (std::vector<std::string> { "idle", "posted by idle", "idle again" }));
}

TYPED_TEST(RunLoopContract, TimersFireInFireDateOrderNeverEarly)
{
    struct Fired {
        std::string name;
        bool early;
    };
    std::vector<Fired> fired;
    // Schedules a one-shot timer (interval 0) that records its name and whether it fired early;
    // the one marked last stops the loop.
    auto at = [&](const std::string& name, double fireDate, bool last = false) {
        // Return values dropped on purpose: the loop keeps its timers alive.
        this->loop().scheduleTimer(fireDate, 0, [&, name, fireDate, last] {
            // early is true when the clock is still before the fire date as the callback runs.
            fired.push_back({ name, this->clock().now() < fireDate });
            if (last)
                this->loop().stop();
        });
    };
    // b and b again share one date, so their relative order can only come from scheduling order.
    const double tieDate = this->inMilliseconds(20);
    at("c", this->inMilliseconds(30));
    at("a", this->inMilliseconds(10));
    at("b", tieDate);
    at("b again", tieDate); // same date: scheduling order
    // A date an hour in the past is still fired, first and at once, not dropped.
    at("past", this->clock().now() - 3600);
    at("end", this->inMilliseconds(40), true);
    ASSERT_TRUE(this->runUntilStopped());
    std::vector<std::string> names;
    for (const auto& f : fired) {
        names.push_back(f.name);
        EXPECT_FALSE(f.early) << f.name;
    }
    EXPECT_EQ(names, (std::vector<std::string> { "past", "a", "b", "b again", "c", "end" }));
}

TYPED_TEST(RunLoopContract, InvalidatedTimerNeverFires)
{
    std::vector<std::string> fired;
    auto before = this->loop().scheduleTimer(this->inMilliseconds(10), 0, [&] { fired.push_back("before"); });
    auto victim = this->loop().scheduleTimer(this->inMilliseconds(30), 0, [&] { fired.push_back("victim"); });
    // A nonzero interval (0.005 s) makes this timer repeating.
    auto repeating = this->loop().scheduleTimer(this->inMilliseconds(15), 0.005, [&] { fired.push_back("repeating"); });
    this->loop().scheduleTimer(this->inMilliseconds(20), 0, [&] {
        fired.push_back("killer");
        // killer fires at 20 ms and invalidates victim, which is due at 30 ms, before it can fire.
        victim->invalidate();
    });
    this->loop().scheduleTimer(this->inMilliseconds(40), 0, [&] {
        fired.push_back("end");
        this->loop().stop();
    });
    // Invalidated before the loop runs, so neither may fire even though they are due at 10 and 15
    // ms.
    before->invalidate();
    repeating->invalidate();
    EXPECT_FALSE(before->isValid());
    EXPECT_FALSE(repeating->isValid());
    ASSERT_TRUE(this->runUntilStopped());
    EXPECT_EQ(fired, (std::vector<std::string> { "killer", "end" }));
    EXPECT_FALSE(victim->isValid());
}

TYPED_TEST(RunLoopContract, FireSpendsAOneShotAndKeepsARepeatingSchedule)
{
    int oneShotRuns = 0;
    int repeatingRuns = 0;
    auto oneShot = this->loop().scheduleTimer(this->inMilliseconds(10), 0, [&] { ++oneShotRuns; });
    const double firstDate = this->inMilliseconds(10);
    // An hour-long interval puts the repeating timer's next date far beyond the 30 ms run, so
    // exactly one scheduled firing happens.
    const double interval = 3600;
    auto repeating = this->loop().scheduleTimer(firstDate, interval, [&] { ++repeatingRuns; });

    // fire() runs the callback at once. A one-shot is then spent; a repeating timer keeps its
    // date, so it still fires at 10 ms and only that firing advances fireDate to firstDate + 3600.
    oneShot->fire();
    repeating->fire();
    EXPECT_EQ(oneShotRuns, 1);
    EXPECT_FALSE(oneShot->isValid());
    EXPECT_EQ(repeatingRuns, 1);
    EXPECT_TRUE(repeating->isValid());
    EXPECT_EQ(repeating->fireDate(), firstDate);

    oneShot->fire(); // spent: nothing happens
    this->loop().scheduleTimer(this->inMilliseconds(30), 0, [&] { this->loop().stop(); });
    ASSERT_TRUE(this->runUntilStopped());
    EXPECT_EQ(oneShotRuns, 1);
    EXPECT_EQ(repeatingRuns, 2) << "the repeating timer still fires at its date";
    EXPECT_EQ(repeating->fireDate(), firstDate + interval);
    EXPECT_TRUE(repeating->isValid());
    repeating->invalidate();
}

TYPED_TEST(RunLoopContract, RepeatingTimerKeepsFiringOneIntervalApartUntilInvalidated)
{
    const double interval = 0.01;
    const double firstDate = this->inMilliseconds(10);
    std::vector<double> dates;
    // Declared before scheduling so the callback can reach it by reference; it is assigned before
    // the loop runs.
    std::shared_ptr<Timer> timer;
    timer = this->loop().scheduleTimer(firstDate, interval, [&] {
        // Inside the callback fireDate() already reads the next date, so the first record is about
        // firstDate + 0.01. If the loop ran 25 ms late, the schedule would skip ahead to firstDate
        // + 0.03, three whole steps.
        dates.push_back(timer->fireDate());
        if (dates.size() == 4) {
            // The timer invalidates itself from its own callback; the stop timer, three intervals
            // later, leaves room for a fifth firing that must not come.
            timer->invalidate();
            // Time for a fifth firing, which must not come.
            this->loop().scheduleTimer(this->clock().now() + 3 * interval, 0, [&] { this->loop().stop(); });
        }
    });
    ASSERT_TRUE(this->runUntilStopped());
    ASSERT_EQ(dates.size(), 4u);
    double previous = firstDate;
    for (double date : dates) {
        // Each firing moves the schedule forward by whole intervals (a late loop skips dates).
        const double steps = (date - previous) / interval;
        EXPECT_GE(steps, 0.999);
        // Dates must move by a whole number of intervals, within 1e-3 of one.
        EXPECT_NEAR(steps, std::round(steps), 1e-3);
        previous = date;
    }
    EXPECT_FALSE(timer->isValid());
}

TYPED_TEST(RunLoopContract, TimerScheduledByATimerFires)
{
    bool inner = false;
    this->loop().scheduleTimer(this->inMilliseconds(5), 0, [&] {
        // inMilliseconds reads the clock when the outer timer fires, so the inner timer is due 5
        // ms after that firing.
        this->loop().scheduleTimer(this->inMilliseconds(5), 0, [&] {
            inner = true;
            this->loop().stop();
        });
    });
    ASSERT_TRUE(this->runUntilStopped());
    EXPECT_TRUE(inner);
}

} // namespace
} // namespace tw::test
