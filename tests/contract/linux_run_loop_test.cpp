// What only the host loop has: waking from other threads, sleeping while idle, signals, edges of
// the time scale.
#include "contract/loop_harness.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <pthread.h>
#include <systemd/sd-event.h>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

class LinuxRunLoopTest : public ::testing::Test {
protected:
    bool runUntilStopped() { return test::runUntilStopped(m.loop, m.clock); }
    double inMilliseconds(double ms) { return m.clock.now() + ms / 1000; }
    LinuxLoop m;
};

TEST_F(LinuxRunLoopTest, PostsFromOtherThreadsWakeTheRunningLoop)
{
    constexpr int kThreads = 3;
    constexpr int kTasksEach = 300;
    int ran = 0;
    std::vector<std::thread> posters;
    // The threads start once the loop runs, so their posts race with it sleeping and draining.
    m.loop.post([&] {
        for (int t = 0; t < kThreads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < kTasksEach; ++i) {
                    m.loop.post([&] {
                        if (++ran == kThreads * kTasksEach)
                            m.loop.stop();
                    });
                }
            });
        }
    });
    const bool stopped = runUntilStopped();
    for (auto& poster : posters)
        poster.join();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(ran, kThreads * kTasksEach);
}

TEST_F(LinuxRunLoopTest, IdleLoopSleepsUntilItsTimer)
{
    // No polling: between the start and a timer 200 ms ahead the loop wakes a handful of times at
    // most (the timer itself), never once per tick.
    const double fireDate = inMilliseconds(200);
    double firedAt = 0;
    m.loop.scheduleTimer(fireDate, 0, [&] {
        firedAt = m.clock.now();
        m.loop.stop();
    });
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    sd_event_get_iteration(m.loop.event(), &before);
    ASSERT_TRUE(runUntilStopped());
    sd_event_get_iteration(m.loop.event(), &after);
    EXPECT_LE(after - before, 3u);
    EXPECT_GE(firedAt, fireDate);
}

TEST_F(LinuxRunLoopTest, StopFromAnotherThreadIsNeverLost)
{
    // Whether the stop lands before run() starts or while it sleeps, run() returns.
    for (int round = 0; round < 20; ++round) {
        std::thread stopper([&] { m.loop.stop(); });
        const bool stopped = runUntilStopped();
        stopper.join();
        ASSERT_TRUE(stopped) << "round " << round;
    }
}

TEST_F(LinuxRunLoopTest, StopLeavesTheRestOfTheQueueForTheNextRun)
{
    std::vector<int> ran;
    m.loop.post([&] {
        ran.push_back(1);
        m.loop.stop();
    });
    m.loop.post([&] {
        ran.push_back(2);
        m.loop.stop();
    });
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(ran, (std::vector<int> { 1 }));
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(ran, (std::vector<int> { 1, 2 }));
}

TEST_F(LinuxRunLoopTest, TermAndIntSignalsStopTheLoop)
{
    ASSERT_TRUE(m.loop.stopOnSignals());
    for (int sig : { SIGTERM, SIGINT }) {
        // Directed at this thread, where both are blocked now: only the loop's signalfd sees it.
        m.loop.post([sig] { pthread_kill(pthread_self(), sig); });
        EXPECT_TRUE(runUntilStopped()) << sig;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    m.owned.reset();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

TEST_F(LinuxRunLoopTest, DistantAndNonFiniteDatesNeitherFireNorBlockOthers)
{
    auto never = m.loop.scheduleTimer(std::numeric_limits<double>::infinity(), 0, [] { FAIL(); });
    auto farAway = m.loop.scheduleTimer(1e300, 60, [] { FAIL(); });
    // So far back that stepping by whole intervals loses the date: fires, then restarts from now.
    int ancientRuns = 0;
    const double start = m.clock.now();
    auto ancient = m.loop.scheduleTimer(-1e300, 1e-12, [&] { ++ancientRuns; });
    bool nanFired = false;
    auto nan = m.loop.scheduleTimer(std::nan(""), 0, [&] { nanFired = true; });
    m.loop.scheduleTimer(inMilliseconds(10), 0, [&] { m.loop.stop(); });
    ASSERT_TRUE(runUntilStopped());
    EXPECT_TRUE(never->isValid());
    EXPECT_TRUE(farAway->isValid());
    EXPECT_TRUE(nanFired) << "a date that is no date counts as past";
    EXPECT_GE(ancientRuns, 1);
    EXPECT_GE(ancient->fireDate(), start) << "restarted from a time of this run, however late";
    ancient->invalidate();
    never->invalidate();
    farAway->invalidate();
}

TEST_F(LinuxRunLoopTest, TinyRepeatIntervalStillLetsTheLoopRunOtherWork)
{
    int ticks = 0;
    const double start = m.clock.now();
    auto busy = m.loop.scheduleTimer(start, 1e-12, [&] { ++ticks; });
    bool posted = false;
    m.loop.post([&] { posted = true; });
    m.loop.scheduleTimer(inMilliseconds(20), 0, [&] { m.loop.stop(); });
    ASSERT_TRUE(runUntilStopped());
    const double elapsed = m.clock.now() - start;
    EXPECT_TRUE(posted);
    EXPECT_GT(ticks, 0);
    EXPECT_LE(ticks, elapsed / 1e-4 + 2) << "at most one firing per 100 us";
    busy->invalidate();
}

TEST_F(LinuxRunLoopTest, TimersOutliveTheirLoopSafely)
{
    int runs = 0;
    auto timer = m.loop.scheduleTimer(inMilliseconds(10), 0, [&] { ++runs; });
    m.owned.reset();
    EXPECT_TRUE(timer->isValid());
    timer->fire(); // the action still runs; the gone loop is not touched
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(timer->isValid());
    timer->invalidate();
}

TEST_F(LinuxRunLoopTest, ClockIsUnixTimeOnTheReferenceScaleAndReallySleeps)
{
    // Read between two readings of the system's clock, however long the process waits in between.
    const double unixBefore = static_cast<double>(std::time(nullptr));
    const double now = m.clock.now();
    const double unixAfter = static_cast<double>(std::time(nullptr));
    EXPECT_GE(now, unixBefore - 978307200.0);
    EXPECT_LT(now, unixAfter + 1 - 978307200.0);
    const double before = m.clock.now();
    m.clock.sleepFor(0.02);
    EXPECT_GE(m.clock.now() - before, 0.02);
    // A negative or non-finite wait returns at once; one taken as its magnitude would last an hour.
    const double afterSleep = m.clock.now();
    m.clock.sleepFor(-3600);
    m.clock.sleepFor(std::nan(""));
    EXPECT_LT(m.clock.now() - afterSleep, kHangGuardSeconds);
}

} // namespace
} // namespace tw::test
