#include "platform/linux/linux_run_loop.h"

#include "platform/linux/linux_clock.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <pthread.h>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

namespace tw {

namespace {

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
// A repeating timer fires at most every 100 us, so its schedule always moves forward.
constexpr double kMinimumRepeatInterval = 0.0001;

// The first microsecond of CLOCK_REALTIME at or after the fire date: the action never runs before
// its date, and "due" is decided on integers so a rounding step can never re-arm a due timer.
std::uint64_t dueMicroseconds(double fireDate)
{
    const double unixMicroseconds = std::ceil((fireDate + kReferenceDateUnixSeconds) * 1e6);
    if (std::isnan(unixMicroseconds) || unixMicroseconds <= 0)
        return 0;
    if (unixMicroseconds >= 18e18)
        return kNever;
    return static_cast<std::uint64_t>(unixMicroseconds);
}

void wake(int fd)
{
    const std::uint64_t one = 1;
    // Fails only when the counter is saturated, and then the loop is already woken.
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

} // namespace

class LinuxTimer final : public Timer, public std::enable_shared_from_this<LinuxTimer> {
public:
    LinuxTimer(LinuxRunLoop& loop, double fireDate, double interval, RunLoop::Task action, std::uint64_t sequence)
        : m_loop(&loop)
        , m_fireDate(fireDate)
        , m_interval(interval > 0 ? std::max(interval, kMinimumRepeatInterval) : 0)
        , m_due(dueMicroseconds(fireDate))
        , m_action(std::move(action))
        , m_sequence(sequence)
    {
    }

    double fireDate() const override { return m_fireDate; }
    bool isValid() const override { return m_valid; }

    void invalidate() override
    {
        if (!m_valid)
            return;
        auto keepAlive = shared_from_this(); // the loop may hold the last reference
        m_valid = false;
        m_action = nullptr;
        if (m_loop)
            m_loop->forget(*this);
        m_loop = nullptr;
    }

    void fire() override
    {
        if (!m_valid)
            return;
        auto action = m_action; // the action may invalidate or drop the timer
        if (m_interval <= 0)
            invalidate();
        if (action)
            action();
    }

    // Fired by the loop at its date: a repeating timer first moves to its next date after now,
    // skipping the dates it missed.
    void fireScheduled(std::uint64_t nowMicroseconds)
    {
        if (m_interval > 0) {
            const double now = static_cast<double>(nowMicroseconds) / 1e6 - kReferenceDateUnixSeconds;
            if (!std::isfinite(m_fireDate))
                m_fireDate = now;
            if (m_fireDate <= now)
                m_fireDate += (std::floor((now - m_fireDate) / m_interval) + 1) * m_interval;
            m_due = dueMicroseconds(m_fireDate);
            if (m_due <= nowMicroseconds) {
                m_fireDate += m_interval;
                m_due = dueMicroseconds(m_fireDate);
            }
            if (m_due <= nowMicroseconds) {
                // A date so far back that the arithmetic lost it: the schedule starts again from now.
                m_fireDate = now + m_interval;
                m_due = std::max(dueMicroseconds(m_fireDate), nowMicroseconds + 1);
            }
        }
        fire();
    }

    // The loop is going away: the timer stays as it is, but no longer reaches the loop.
    void detach() { m_loop = nullptr; }

    std::uint64_t due() const { return m_due; }
    std::uint64_t sequence() const { return m_sequence; }

private:
    LinuxRunLoop* m_loop;
    double m_fireDate;
    double m_interval;
    std::uint64_t m_due;
    RunLoop::Task m_action;
    std::uint64_t m_sequence;
    bool m_valid = true;
};

std::unique_ptr<LinuxRunLoop> LinuxRunLoop::create()
{
    std::unique_ptr<LinuxRunLoop> loop(new LinuxRunLoop);
    if (!loop->setUp())
        return nullptr;
    return loop;
}

bool LinuxRunLoop::setUp()
{
    if (sd_event_new(&m_event) < 0)
        return false;
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return false;
    if (sd_event_add_io(m_event, &m_wakeSource, m_wakeFd, EPOLLIN, onWake, this) < 0)
        return false;
    // Posted tasks go before timers and bus traffic that are ready at the same time.
    sd_event_source_set_priority(m_wakeSource, SD_EVENT_PRIORITY_IMPORTANT);
    if (sd_event_add_time(m_event, &m_timerSource, CLOCK_REALTIME, 0, 1, onTimer, this) < 0)
        return false;
    sd_event_source_set_enabled(m_timerSource, SD_EVENT_OFF);
    // A defer source is always ready; at the idle priority it runs only when nothing else is.
    if (sd_event_add_defer(m_event, &m_idleSource, onIdle, this) < 0)
        return false;
    sd_event_source_set_priority(m_idleSource, SD_EVENT_PRIORITY_IDLE);
    sd_event_source_set_enabled(m_idleSource, SD_EVENT_OFF);
    return true;
}

LinuxRunLoop::~LinuxRunLoop()
{
    for (auto& timer : m_timers)
        timer->detach();
    m_timers.clear();
    for (sd_event_source* source : { m_wakeSource, m_timerSource, m_idleSource, m_termSource, m_intSource })
        sd_event_source_disable_unref(source);
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    sd_event_unref(m_event);
}

std::shared_ptr<Timer> LinuxRunLoop::scheduleTimer(double fireDate, double repeatInterval, Task action)
{
    auto timer = std::make_shared<LinuxTimer>(*this, fireDate, repeatInterval, std::move(action), m_sequence++);
    m_timers.push_back(timer);
    rearm();
    return timer;
}

void LinuxRunLoop::forget(LinuxTimer& timer)
{
    std::erase_if(m_timers, [&timer](const auto& t) { return t.get() == &timer; });
    rearm();
}

void LinuxRunLoop::rearm()
{
    const LinuxTimer* earliest = nullptr;
    for (const auto& timer : m_timers) {
        if (!earliest || timer->due() < earliest->due()
            || (timer->due() == earliest->due() && timer->sequence() < earliest->sequence()))
            earliest = timer.get();
    }
    if (!earliest || earliest->due() == kNever) {
        sd_event_source_set_enabled(m_timerSource, SD_EVENT_OFF);
        return;
    }
    sd_event_source_set_time(m_timerSource, std::max<std::uint64_t>(earliest->due(), 1));
    sd_event_source_set_enabled(m_timerSource, SD_EVENT_ONESHOT);
}

void LinuxRunLoop::fireEarliestDue()
{
    const std::uint64_t now = realtimeMicroseconds();
    std::shared_ptr<LinuxTimer> earliest;
    for (const auto& timer : m_timers) {
        if (timer->due() > now)
            continue;
        if (!earliest || timer->due() < earliest->due()
            || (timer->due() == earliest->due() && timer->sequence() < earliest->sequence()))
            earliest = timer;
    }
    if (earliest)
        earliest->fireScheduled(now);
    rearm();
}

int LinuxRunLoop::onTimer(sd_event_source*, std::uint64_t, void* userdata)
{
    static_cast<LinuxRunLoop*>(userdata)->fireEarliestDue();
    return 0;
}

void LinuxRunLoop::post(Task task)
{
    {
        std::lock_guard lock(m_postedMutex);
        m_posted.push_back(std::move(task));
    }
    wake(m_wakeFd);
}

void LinuxRunLoop::postWhenIdle(Task task)
{
    m_idle.push_back(std::move(task));
    sd_event_source_set_enabled(m_idleSource, SD_EVENT_ONESHOT);
}

int LinuxRunLoop::onIdle(sd_event_source*, void* userdata)
{
    auto& loop = *static_cast<LinuxRunLoop*>(userdata);
    // Only the tasks queued now; one queued meanwhile waits for the next idle moment.
    std::deque<Task> tasks;
    tasks.swap(loop.m_idle);
    for (Task& task : tasks)
        task();
    return 0;
}

void LinuxRunLoop::stop()
{
    {
        std::lock_guard lock(m_postedMutex);
        m_stopRequested = true;
    }
    wake(m_wakeFd);
}

int LinuxRunLoop::onWake(sd_event_source*, int fd, unsigned, void* userdata)
{
    std::uint64_t count = 0;
    // Reset the counter before taking tasks: a post after this read wakes the loop again.
    [[maybe_unused]] ssize_t got = read(fd, &count, sizeof count);
    static_cast<LinuxRunLoop*>(userdata)->drainPosted();
    return 0;
}

void LinuxRunLoop::drainPosted()
{
    // Only the tasks queued now: a task that keeps posting cannot starve timers and the bus.
    std::size_t budget;
    {
        std::lock_guard lock(m_postedMutex);
        budget = m_posted.size();
    }
    for (; budget > 0; --budget) {
        Task task;
        {
            std::lock_guard lock(m_postedMutex);
            if (m_posted.empty())
                return;
            if (m_stopRequested) {
                wake(m_wakeFd); // the rest runs when the loop runs again
                return;
            }
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
    }
}

void LinuxRunLoop::run()
{
    for (;;) {
        {
            std::lock_guard lock(m_postedMutex);
            if (m_stopRequested) {
                m_stopRequested = false;
                return;
            }
        }
        if (sd_event_run(m_event, std::numeric_limits<std::uint64_t>::max()) < 0)
            return;
    }
}

bool LinuxRunLoop::stopOnSignals()
{
    if (m_termSource && m_intSource)
        return true;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // sd-event reads them from a signalfd, which requires them blocked.
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return false;
    if (!m_termSource && sd_event_add_signal(m_event, &m_termSource, SIGTERM, onSignal, this) < 0)
        return false;
    if (!m_intSource && sd_event_add_signal(m_event, &m_intSource, SIGINT, onSignal, this) < 0)
        return false;
    sd_event_source_set_priority(m_termSource, SD_EVENT_PRIORITY_IMPORTANT);
    sd_event_source_set_priority(m_intSource, SD_EVENT_PRIORITY_IMPORTANT);
    return true;
}

int LinuxRunLoop::onSignal(sd_event_source*, const signalfd_siginfo*, void* userdata)
{
    static_cast<LinuxRunLoop*>(userdata)->stop();
    return 0;
}

} // namespace tw
