// One thread running an event loop (sd-event): the service's repository fetches and its shared-cache
// connection live on it, so hundreds of them cost no thread each.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace tw::service {

class EventLoop {
public:
    using Task = std::function<void()>;

    // Starts the loop's thread.
    EventLoop();
    // stop(), then frees the loop.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Any thread: task runs on the loop, after the tasks posted before it. False (and the task
    // dropped) once the loop is stopped.
    bool post(Task task);
    // Any thread but the loop's: runs task on the loop and waits for it; runs it here when the loop
    // is stopped (nothing else runs on it then).
    void run(const Task& task);
    // Any thread but the loop's: runs the tasks posted so far, ends the loop and waits for its thread.
    void stop();
    bool onLoopThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    sd_event* event() const { return m_event; }

private:
    void loop();
    void runPosted();

    sd_event* m_event { nullptr };
    sd_event_source* m_wakeSource { nullptr };
    int m_wakeup { -1 };
    std::mutex m_mutex;
    std::deque<Task> m_posted;
    bool m_stopping { false };
    std::thread m_thread;
};

// A one-shot timer on the loop's monotonic clock; the loop's thread only.
class LoopTimer {
public:
    LoopTimer(EventLoop& loop, std::function<void()> fired);
    ~LoopTimer();
    LoopTimer(const LoopTimer&) = delete;
    LoopTimer& operator=(const LoopTimer&) = delete;

    void arm(std::chrono::steady_clock::time_point when);
    void disarm();

private:
    EventLoop& m_loop;
    std::function<void()> m_fired;
    sd_event_source* m_source { nullptr };
};

// Readiness of one descriptor on the loop; the loop's thread only. events: EPOLLIN and EPOLLOUT.
class LoopWatch {
public:
    LoopWatch(EventLoop& loop, int fd, std::function<void(std::uint32_t revents)> ready);
    ~LoopWatch();
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    // False when the descriptor cannot be watched.
    bool watch(std::uint32_t events);

private:
    EventLoop& m_loop;
    int m_fd;
    std::function<void(std::uint32_t)> m_ready;
    sd_event_source* m_source { nullptr };
};

} // namespace tw::service
