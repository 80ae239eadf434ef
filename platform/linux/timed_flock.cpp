#include "platform/linux/timed_flock.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace tw {

namespace {

// flock has no time limit, and polling would let a holder that locks again at once starve a
// waiter. So a helper thread waits in the kernel's queue, which is fair, on an open file of its own,
// and a caller whose time runs out leaves it there. Every later caller in this process that wants
// the same lock file shares that queued wait: when it gets the lock, it hands it to a caller waiting
// then, or lets go at once when there is none. So no caller ever races its own queued wait for the
// lock, and the lock is never held for nobody.
struct QueuedWait {
    int fd = -1;            // the helper's open file; the caller handed the lock takes it over
    bool finished = false;  // the helper's flock returned
    bool handedOn = false;  // ... with the lock, kept for a waiting caller to take
    int waiting = 0;        // callers waiting on this wait now
    std::condition_variable changed;
};

using LockFileKey = std::pair<dev_t, ino_t>;

// One for the process: flock's locks belong to open files, so every Files object shares these.
std::mutex g_mutex;
std::map<LockFileKey, std::shared_ptr<QueuedWait>> g_queued;

bool tryLock(int fd)
{
    int result;
    do
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// Another open file of the same lock file (a duplicate descriptor would share the caller's), or -1.
int openAgain(const std::string& hostPath, const struct stat& status)
{
    int fd;
    do
        fd = ::open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    struct stat again;
    if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_dev != status.st_dev || again.st_ino != status.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Called with g_mutex held, once the wait is in g_queued under key.
void startHelper(const LockFileKey& key, const std::shared_ptr<QueuedWait>& wait)
{
    std::thread([key, wait] {
        int locked;
        do
            locked = ::flock(wait->fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        std::lock_guard guard(g_mutex);
        wait->finished = true;
        if (locked == 0 && wait->waiting > 0) {
            wait->handedOn = true;
        } else {
            ::close(wait->fd); // its open file's only descriptor: lets go of the lock
            wait->fd = -1;
            auto found = g_queued.find(key);
            if (found != g_queued.end() && found->second == wait)
                g_queued.erase(found);
        }
        wait->changed.notify_all();
    }).detach();
}

} // namespace

int lockWithin(int fd, const std::string& hostPath, double maxWaitSeconds)
{
    struct stat status;
    if (::fstat(fd, &status) != 0)
        return -1;
    const LockFileKey key { status.st_dev, status.st_ino };
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(maxWaitSeconds > 0 ? maxWaitSeconds : 0));

    std::unique_lock guard(g_mutex);
    while (true) {
        auto found = g_queued.find(key);
        if (found == g_queued.end()) {
            if (tryLock(fd))
                return fd;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                return -1;
            auto wait = std::make_shared<QueuedWait>();
            wait->fd = openAgain(hostPath, status);
            if (wait->fd < 0)
                return -1;
            g_queued.emplace(key, wait);
            startHelper(key, wait);
            continue;
        }

        const std::shared_ptr<QueuedWait> wait = found->second;
        if (!wait->finished) {
            ++wait->waiting;
            // A try through the queued wait's own open file succeeds when that file holds the lock
            // already, or when the lock is free (and is that file's from then on): either way the
            // helper's flock returns at once, so waiting for it needs no limit.
            if (tryLock(wait->fd))
                wait->changed.wait(guard, [&] { return wait->finished; });
            else
                wait->changed.wait_until(guard, deadline, [&] { return wait->finished; });
            --wait->waiting;
            if (!wait->finished)
                return -1;
        }
        if (wait->handedOn) {
            wait->handedOn = false;
            g_queued.erase(key);
            return std::exchange(wait->fd, -1);
        }
        // The wait ended without the lock, or another caller took it: look again.
    }
}

} // namespace tw
