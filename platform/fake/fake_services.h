// Deterministic stand-ins for the device's other services. Each records what the daemon asked of
// it; the test decides every answer.
#pragma once

#include "platform/device.h"
#include "platform/http.h"
#include "platform/notifications.h"
#include "platform/power_management.h"
#include "platform/random.h"
#include "platform/reachability.h"
#include "platform/run_loop.h"
#include "platform/system_sound.h"

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace tw {

class FakeDevice final : public Device {
public:
    std::string systemVersion() override { return m_systemVersion; }
    std::string model() override { return m_model; }
    std::string m_systemVersion = "10.2";
    std::string m_model = "iPhone9,1";
};

class FakeSpringBoard final : public SpringBoard {
public:
    // SpringBoard comes up after this many polls that found it down.
    explicit FakeSpringBoard(int downPolls = 0) : m_downPolls(downPolls) { }
    bool serverPortUp() override
    {
        ++m_polls;
        return m_polls > m_downPolls;
    }
    int polls() const { return m_polls; }

private:
    int m_downPolls;
    int m_polls = 0;
};

class FakePowerManagement final : public PowerManagement {
public:
    bool schedulePowerEvent(double date, const std::string& scheduledBy, const std::string& eventType) override;
    std::optional<std::vector<PowerEvent>> scheduledPowerEvents() override;
    void cancelPowerEvent(double time, const std::string& scheduledBy, const std::string& eventType) override;

    std::vector<PowerEvent> m_events;
    bool m_refuseSchedule = false;
    int m_cancelCalls = 0;
};

class FakeReachabilityMonitor;

// Reports reach the monitor's callbacks only when the test says so.
class FakeReachability final : public Reachability {
public:
    std::unique_ptr<ReachabilityMonitor> monitorForHost(const std::string& host) override;
    // Path over Wi-Fi (or wired): reachable. Over cellular: reachable only when the cellular flag is set.
    enum class Path { None, WiFi, Cellular };
    void report(Path path);
    // The cellular flag of the live monitor.
    bool reachableOnWWAN() const;

    bool m_failCreate = false;
    std::string m_lastHost;
    FakeReachabilityMonitor* m_monitor = nullptr;
};

class FakeReachabilityMonitor final : public ReachabilityMonitor {
public:
    explicit FakeReachabilityMonitor(FakeReachability& owner) : m_owner(owner) { }
    ~FakeReachabilityMonitor() override;
    void setReachableOnWWAN(bool reachableOnWWAN) override { m_reachableOnWWAN = reachableOnWWAN; }
    void setCallbacks(Callback reachable, Callback unreachable) override
    {
        m_reachable = std::move(reachable);
        m_unreachable = std::move(unreachable);
    }
    bool start() override
    {
        m_started = true;
        return true;
    }

    FakeReachability& m_owner;
    bool m_reachableOnWWAN = true;
    bool m_started = false;
    Callback m_reachable;
    Callback m_unreachable;
};

// Requests wait until the test answers them.
class FakeHttp final : public HttpTransport {
public:
    explicit FakeHttp(RunLoop& loop) : m_loop(loop) { }
    void send(HttpRequest request, std::size_t maxBodyBytes, Completion completion) override;

    struct Pending {
        HttpRequest request;
        std::size_t maxBodyBytes;
        Completion completion;
    };
    std::size_t inFlight() const { return m_pending.size(); }
    const HttpRequest& request(std::size_t i = 0) const { return m_pending.at(i).request; }
    // Completes the oldest request in flight (delivered through the run loop).
    void answer(long status, std::string body);
    void fail(HttpFailure failure = HttpFailure::Other);

    std::vector<HttpRequest> m_sent;

private:
    RunLoop& m_loop;
    std::deque<Pending> m_pending;
};

// Plays back the values the test gave, in order, then the midpoint: no spread unless asked.
class FakeRandom final : public Random {
public:
    double unitInterval() override
    {
        if (m_values.empty())
            return 0.5;
        const double value = m_values.front();
        m_values.pop_front();
        return value;
    }
    std::deque<double> m_values;
};

class FakeNotificationServices final : public NotificationServices {
public:
    explicit FakeNotificationServices(RunLoop& loop) : m_loop(loop) { }
    std::unique_ptr<FrameworkHandle> openUIKit() override;
    std::unique_ptr<FrameworkHandle> openUserNotificationServices() override;
    bool scheduleLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier) override;
    bool addScheduledLocalNotification(const LocalNotification& notification, const std::string& bundleIdentifier,
        std::function<void()> completion) override;
    void setActionHandler(NotificationActionHandler handler) override { m_actionHandler = std::move(handler); }
    // Presses the action of the scheduled notification with this tag, as the user would: nothing
    // happens unless the notification offered it.
    void press(std::uint64_t tag, const std::string& action);

    struct Scheduled {
        std::string path; // "SpringBoard" or "Scheduler"
        LocalNotification notification;
        std::string bundleIdentifier;
    };
    std::vector<Scheduled> m_scheduled;
    bool m_hasUIKit = true;
    bool m_hasUserNotificationServices = true;
    bool m_hasClasses = true;
    // When false, scheduler completions are held back until completePending().
    bool m_completeAtOnce = true;
    int m_openHandles = 0;
    void completePending();

private:
    RunLoop& m_loop;
    std::vector<std::function<void()>> m_heldCompletions;
    NotificationActionHandler m_actionHandler;
};

class FakeSystemSound final : public SystemSound {
public:
    SystemSoundID createSystemSound(const std::string& path) override;
    void playSystemSound(SystemSoundID sound) override;

    std::set<std::string> m_readablePaths; // files that exist
    std::vector<std::string> m_created;     // paths asked for
    std::vector<SystemSoundID> m_played;
    std::vector<std::string> m_playedPaths; // the path of each played sound ("vibrate" for 4095)

private:
    std::vector<std::string> m_idPaths;
};

class FakeAudioFramework final : public AudioFramework {
public:
    SystemSound* open() override
    {
        ++m_opens;
        return m_available ? &m_sound : nullptr;
    }
    FakeSystemSound m_sound;
    bool m_available = true;
    int m_opens = 0;
};

} // namespace tw
