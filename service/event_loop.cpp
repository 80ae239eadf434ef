/*
 * Runs sd-event on a thread of its own, woken from other threads through an eventfd. post() queues
 * a task under the mutex and writes to the eventfd. The eventfd's handler resets the counter and
 * runs the queue on the loop's thread. stop() marks the loop stopping and wakes it; the handler
 * runs what is queued, then exits sd_event_loop, and the thread is joined. LoopTimer and LoopWatch
 * make their sd-event sources on first use and call their handlers through a copy.
 */
#include "service/event_loop.h"

#include <systemd/sd-event.h>

#include <future>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tw::service {

namespace {

// Timers fire within a millisecond of their time; sd-event's default would let them slip a quarter
// of a second to batch wake-ups.
constexpr std::uint64_t kTimerAccuracyMicroseconds = 1000;

// sd-event takes absolute microseconds; a time at or before the clock's epoch becomes 1, so the
// result is always positive.
std::uint64_t monotonicMicroseconds(std::chrono::steady_clock::time_point when)
{
    // The steady clock is CLOCK_MONOTONIC, the clock the timers run on.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
    return micros > 0 ? static_cast<std::uint64_t>(micros) : 1;
}

} // namespace

EventLoop::EventLoop()
{
    // Non-blocking, so neither the write in post() nor the read in the handler can hang.
    m_wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeup < 0 || sd_event_new(&m_event) < 0)
        throw std::runtime_error("cannot create the fetch loop");
    // The read resets the eventfd counter, so many posts since the last wake cost one wake-up.
    auto woken = [](sd_event_source*, int fd, std::uint32_t, void* self) {
        std::uint64_t count;
        [[maybe_unused]] const auto drained = ::read(fd, &count, sizeof count);
        static_cast<EventLoop*>(self)->runPosted();
        return 0;
    };
    if (sd_event_add_io(m_event, &m_wakeSource, m_wakeup, EPOLLIN, woken, this) < 0)
        throw std::runtime_error("cannot watch the fetch loop's wake-ups");
    // Started last, once everything the loop uses exists.
    m_thread = std::thread([this] { loop(); });
}

// stop() joins the thread first, so the sources are released only when nothing runs on the loop.
EventLoop::~EventLoop()
{
    stop();
    sd_event_source_unref(m_wakeSource);
    sd_event_unref(m_event);
    ::close(m_wakeup);
}

bool EventLoop::post(Task task)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return false;
        m_posted.push_back(std::move(task));
    }
    const std::uint64_t one = 1;
    // Fails only when the counter is saturated, and then the loop is already woken.
    [[maybe_unused]] const auto written = ::write(m_wakeup, &one, sizeof one);
    return true;
}

// ran and task live in this frame; the wait below keeps the frame alive until the task has run.
void EventLoop::run(const Task& task)
{
    std::promise<void> ran;
    if (!post([&] {
            task();
            ran.set_value();
        })) {
        task();
        return;
    }
    ran.get_future().wait();
}

void EventLoop::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // A repeated stop after the join does nothing; a loop marked stopping but not yet joined
        // is still woken and joined.
        if (m_stopping && !m_thread.joinable())
            return;
        m_stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeup, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
}

void EventLoop::loop()
{
    sd_event_loop(m_event);
}

// Each task is taken out under the lock and run outside it, so it may post more tasks, which run
// in the same pass. The loop exits only when it finds the queue empty after stopping, so every
// task posted before stop() runs.
void EventLoop::runPosted()
{
    for (;;) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty()) {
                if (m_stopping)
                    sd_event_exit(m_event, 0);
                return;
            }
            task = std::move(m_posted.front());
            m_posted.pop_front();
        }
        task();
    }
}

LoopTimer::LoopTimer(EventLoop& loop, std::function<void()> fired)
    : m_loop(loop)
    , m_fired(std::move(fired))
{
}

LoopTimer::~LoopTimer()
{
    sd_event_source_disable_unref(m_source);
}

// A time source from sd_event_add_time is one-shot, so a later arm moves its time and enables it
// once more.
void LoopTimer::arm(std::chrono::steady_clock::time_point when)
{
    const std::uint64_t usec = monotonicMicroseconds(when);
    if (m_source) {
        sd_event_source_set_time(m_source, usec);
        sd_event_source_set_enabled(m_source, SD_EVENT_ONESHOT);
        return;
    }
    auto fired = [](sd_event_source*, std::uint64_t, void* self) {
        // A copy: the action may destroy the timer.
        const auto action = static_cast<LoopTimer*>(self)->m_fired;
        action();
        return 0;
    };
    sd_event_add_time(m_loop.event(), &m_source, CLOCK_MONOTONIC, usec, kTimerAccuracyMicroseconds, fired, this);
}

// Turns the source off but keeps it for the next arm; on a timer never armed it does nothing.
void LoopTimer::disarm()
{
    if (m_source)
        sd_event_source_set_enabled(m_source, SD_EVENT_OFF);
}

LoopWatch::LoopWatch(EventLoop& loop, int fd, std::function<void(std::uint32_t)> ready)
    : m_loop(loop)
    , m_fd(fd)
    , m_ready(std::move(ready))
{
}

LoopWatch::~LoopWatch()
{
    sd_event_source_disable_unref(m_source);
}

// An empty interest set makes no source. On an existing source, 0 turns it off rather than
// removing it, and a non-empty set turns it back on.
bool LoopWatch::watch(std::uint32_t events)
{
    if (!m_source) {
        if (events == 0)
            return true;
        auto ready = [](sd_event_source*, int, std::uint32_t revents, void* self) {
            // A copy: the handler may destroy the watch.
            const auto handler = static_cast<LoopWatch*>(self)->m_ready;
            handler(revents);
            return 0;
        };
        return sd_event_add_io(m_loop.event(), &m_source, m_fd, events, ready, this) >= 0;
    }
    if (events == 0)
        return sd_event_source_set_enabled(m_source, SD_EVENT_OFF) >= 0;
    return sd_event_source_set_io_events(m_source, events) >= 0 && sd_event_source_set_enabled(m_source, SD_EVENT_ON) >= 0;
}

} // namespace tw::service
