// Notifications and system sounds: the contract the daemon relies on, held by the fakes and the
// host services alike, and what the host sends on the bus: desktop notifications to a stand-in
// server and the Played signal of each sound.
#include "contract/loop_harness.h"
#include "contract/private_bus.h"
#include "contract/stand_in_process.h"
#include "platform/fake/fake_services.h"
#include "platform/linux/linux_bus.h"
#include "platform/linux/linux_notifications.h"
#include "platform/linux/linux_system_sound.h"
#include "shared/names.h"
#include "support/notify_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <thread>

namespace tw::test {
namespace {

// Plays org.freedesktop.Notifications on its own connection to the private bus, on the same loop.
class StandInNotificationServer {
public:
    // Chooses whether Notify is answered with an id or with an error.
    enum class Reply { Ok, Error };

    explicit StandInNotificationServer(LinuxRunLoop& loop)
        : m_bus(LinuxBus::openSession(loop))
    {
        // With no connection the server stays unready and registers nothing.
        if (!m_bus)
            return;
        // Serves every message sent to the notifications path through onMessage and claims the
        // well-known name; if either step fails the connection is dropped, so ready() reports
        // false.
        if (sd_bus_add_object(m_bus->bus(), &m_slot, dbus::kNotificationsPath, onMessage, this) < 0
            || sd_bus_request_name(m_bus->bus(), dbus::kNotificationsService, 0) < 0)
            m_bus.reset();
    }
    // Runs before the member destructors, so the slot is released while its connection still
    // exists.
    ~StandInNotificationServer() { sd_bus_slot_unref(m_slot); }
    bool ready() const { return m_bus != nullptr; }

    // Each parsed Notify call in arrival order; its 1-based position is the id returned to the
    // caller.
    std::vector<NotifyCall> m_calls;
    Reply m_reply = Reply::Ok;
    // When false, GetCapabilities leaves out the actions capability, so clients should send no
    // actions.
    bool m_offersActions = true;

    // What a desktop sends when the user presses an action, or closes a notification.
    void press(std::uint32_t id, const char* action)
    {
        // Emitted on this server's own connection, so it reaches the services the same way a real
        // desktop's signal would.
        sd_bus_emit_signal(m_bus->bus(), dbus::kNotificationsPath, dbus::kNotificationsInterface, dbus::kActionInvokedMember, "us", id, action);
    }
    void close(std::uint32_t id)
    {
        sd_bus_emit_signal(m_bus->bus(), dbus::kNotificationsPath, dbus::kNotificationsInterface, dbus::kNotificationClosedMember, "uu", id, 2u);
    }

private:
    // Answers GetCapabilities and Notify. Returning 0 for anything else leaves the message
    // unhandled, so the bus library gives its own default reply.
    static int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<StandInNotificationServer*>(userdata);
        if (sd_bus_message_is_method_call(m, dbus::kNotificationsInterface, dbus::kGetCapabilitiesMember)) {
            // The list is sent as a count followed by that many strings.
            return self.m_offersActions ? sd_bus_reply_method_return(m, "as", 2, "body", dbus::kActionsCapability)
                                        : sd_bus_reply_method_return(m, "as", 1, "body");
        }
        if (!sd_bus_message_is_method_call(m, dbus::kNotificationsInterface, dbus::kNotifyMember))
            return 0;
        auto call = readNotifyCall(m);
        // A Notify whose arguments cannot be parsed gets an invalid-arguments error and is not
        // recorded.
        if (!call)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "bad Notify");
        // Recorded before the reply is chosen, so a refused call is still counted as delivered.
        self.m_calls.push_back(*call);
        if (self.m_reply == Reply::Error)
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_FAILED, "refused");
        // Ids are the call count, so the first Notify gets 1 and the second 2; the action test's
        // presses depend on this numbering.
        return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(self.m_calls.size()));
    }

    std::unique_ptr<LinuxBus> m_bus;
    sd_bus_slot* m_slot = nullptr;
};

struct FakeNotifications : FakeLoop {
    FakeNotificationServices services { loop };
    bool ready() const { return true; }
    // The fake counts what it was handed to schedule.
    std::size_t delivered() const { return services.m_scheduled.size(); }
};

struct LinuxNotifications : LinuxLoop {
    LinuxNotifications()
    {
        // Its result is unused; it is called first, before either connection is opened.
        privateSessionBus();
        bus = LinuxBus::openSession(loop);
        server = std::make_unique<StandInNotificationServer>(loop);
        // With no connection the services receive null, which makes every open and schedule call
        // refuse, as WithoutSessionBusNothingOpens checks.
        services = std::make_unique<LinuxNotificationServices>(bus ? bus->bus() : nullptr, loop);
    }
    bool ready() const { return bus && server->ready(); }
    std::size_t delivered() const { return server->m_calls.size(); }
    std::unique_ptr<LinuxBus> bus;
    std::unique_ptr<StandInNotificationServer> server;
    std::unique_ptr<LinuxNotificationServices> services;
};

// Overloads let the typed suite reach the services whether the harness holds them directly or
// through a pointer.
NotificationServices& servicesOf(FakeNotifications& h) { return h.services; }
NotificationServices& servicesOf(LinuxNotifications& h) { return *h.services; }

template<typename Harness>
class NotificationServicesContract : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()) << "no private session bus"; }
    NotificationServices& services() { return servicesOf(m); }
    Harness m;
};

using NotificationHarnesses = ::testing::Types<FakeNotifications, LinuxNotifications>;
// HarnessName names each instantiation by its harness's kName, so failures read as Fake or Linux.
TYPED_TEST_SUITE(NotificationServicesContract, NotificationHarnesses, HarnessName);

TYPED_TEST(NotificationServicesContract, CompletionRunsOnceOnTheLoopAfterTheCall)
{
    auto& m = this->m;
    EXPECT_TRUE(this->services().openUIKit());
    EXPECT_TRUE(this->services().openUserNotificationServices());

    const LocalNotification notification { "2 new updates available.\nOpen Cydia to update.", 2 };
    EXPECT_TRUE(this->services().scheduleLocalNotification(notification, names::kCydiaBundleIdentifier));
    int completions = 0;
    std::thread::id ranOn;
    EXPECT_TRUE(this->services().addScheduledLocalNotification(notification, names::kCydiaBundleIdentifier, [&] {
        ++completions;
        ranOn = std::this_thread::get_id();
        m.loop.stop();
    }));
    // Zero right after the call shows the completion is deferred to the loop, never run
    // synchronously.
    EXPECT_EQ(completions, 0) << "never inside the call";
    ASSERT_TRUE(runUntilStopped(m.loop, m.clock));
    EXPECT_EQ(completions, 1);
    // The loop runs on the test thread, so the completion must run there too.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Both were handed over, the fire-and-forget one first.
    EXPECT_EQ(m.delivered(), 2u);

    // A second request's completion comes after anything more the first could still bring.
    int second = 0;
    // Here completions must still equal 1: the first request's completion must not be run again by
    // anything it brought later.
    EXPECT_TRUE(this->services().addScheduledLocalNotification(notification, names::kCydiaBundleIdentifier, [&] {
        ++second;
        m.loop.stop();
    }));
    ASSERT_TRUE(runUntilStopped(m.loop, m.clock));
    EXPECT_EQ(second, 1);
    EXPECT_EQ(completions, 1);
}

class LinuxNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m.ready()) << "no private session bus"; }
    // Schedules through the scheduler path and runs the loop until its completion.
    bool scheduleAndWait(const LocalNotification& notification, NotificationServices& services)
    {
        // When the request is refused nothing will stop the loop, so the loop is not run and false
        // is returned at once.
        if (!services.addScheduledLocalNotification(notification, names::kCydiaBundleIdentifier, [this] { m.loop.stop(); }))
            return false;
        // False means the completion never came before the hang guard expired.
        return runUntilStopped(m.loop, m.clock);
    }
    LinuxNotifications m;
};

TEST_F(LinuxNotificationsTest, NotifyCarriesTextBadgeAndBundleUnderCydiasName)
{
    ASSERT_TRUE(scheduleAndWait({ "3 new updates available.\nOpen Cydia to update.", 3 }, *m.services));
    ASSERT_TRUE(scheduleAndWait({ "No new updates found.", std::nullopt }, *m.services));

    ASSERT_EQ(m.server->m_calls.size(), 2u);
    const NotifyCall& withBadge = m.server->m_calls[0];
    EXPECT_EQ(withBadge.appName, "Cydia");
    // A replacesId of 0, an empty icon, no actions and an expire timeout of -1 are all fixed
    // values in every request.
    EXPECT_EQ(withBadge.replacesId, 0u);
    EXPECT_EQ(withBadge.appIcon, "");
    EXPECT_EQ(withBadge.summary, "Cydia");
    EXPECT_EQ(withBadge.body, "3 new updates available.\nOpen Cydia to update.");
    EXPECT_TRUE(withBadge.actions.empty());
    EXPECT_EQ(withBadge.expireTimeout, -1);
    // The badge travels as a hint only when it is set, next to the bundle identifier hint.
    EXPECT_EQ(withBadge.hints, (std::map<std::string, NotifyCall::Hint> {
        { dbus::kBadgeHint, std::int64_t { 3 } }, { dbus::kBundleHint, std::string("com.saurik.Cydia") } }));
    // The parsed badge is stored as int64, but its wire type must be a 32-bit integer.
    EXPECT_EQ(withBadge.hintTypes.at(dbus::kBadgeHint), 'i');

    const NotifyCall& withoutBadge = m.server->m_calls[1];
    EXPECT_EQ(withoutBadge.body, "No new updates found.");
    EXPECT_EQ(withoutBadge.hints.count(dbus::kBadgeHint), 0u) << "a badge that is not set is left alone";
}

TEST_F(LinuxNotificationsTest, ErrorReplyOrNoServerStillCompletes)
{
    m.server->m_reply = StandInNotificationServer::Reply::Error;
    // The completion must still run when the server answers with an error.
    EXPECT_TRUE(scheduleAndWait({ "refused", 1 }, *m.services));

    m.server.reset(); // nobody owns the name any more: the bus answers with an error
    EXPECT_TRUE(scheduleAndWait({ "unheard", 1 }, *m.services));
}

TEST_F(LinuxNotificationsTest, TextsDBusCannotCarryAreRefusedNotCut)
{
    const std::string withZero("3 new\0 updates", 14);
    // The explicit length of 14 keeps the NUL inside the text.
    EXPECT_FALSE(m.services->addScheduledLocalNotification({ withZero, 1 }, names::kCydiaBundleIdentifier, [] { }));
    EXPECT_FALSE(m.services->scheduleLocalNotification({ "\xff\xfe not UTF-8", 1 }, names::kCydiaBundleIdentifier));
    ASSERT_TRUE(scheduleAndWait({ "fine", 1 }, *m.services));
    // Only the valid text reached the server, so the refused ones sent nothing, not even a
    // cut-down body.
    ASSERT_EQ(m.server->m_calls.size(), 1u);
    EXPECT_EQ(m.server->m_calls[0].body, "fine");
}

// A desktop body is read as markup: a name such as "<b>Tools & Co</b>" must show as typed.
TEST_F(LinuxNotificationsTest, MarkupInTheTextShowsAsTyped)
{
    ASSERT_TRUE(scheduleAndWait({ "2 new updates available.\nOpen Cydia to update.\n<b>Tools & Co</b> 1.0, a<i 2.", 2 }, *m.services));
    ASSERT_EQ(m.server->m_calls.size(), 1u);
    // The angle brackets and ampersand become entities, including the unbalanced one in a<i, so no
    // text is read as a tag.
    EXPECT_EQ(m.server->m_calls[0].body, "2 new updates available.\nOpen Cydia to update.\n&lt;b&gt;Tools &amp; Co&lt;/b&gt; 1.0, a&lt;i 2.");
}

// Actions go out only where the server shows them, and only presses on an action that a notification
// shown here offered come back, with that notification's tag.
TEST_F(LinuxNotificationsTest, ActionsAreOfferedWhereShownAndOnlyTheirPressesComeBack)
{
    // Records each press and stops the loop, so one handled press ends a run.
    std::vector<std::pair<std::uint64_t, std::string>> pressed;
    m.services->setActionHandler([&](std::uint64_t tag, const std::string& action) {
        pressed.emplace_back(tag, action);
        m.loop.stop();
    });
    // Two action key and label pairs, with tag 7, the value that should come back on a press.
    LocalNotification notice { "2 new updates available.", 2, { { "default", "Open Cydia" }, { "skip-versions", "Skip These Versions" } }, 7 };
    ASSERT_TRUE(scheduleAndWait(notice, *m.services));
    // The next notification goes to a server reporting no action support, so it must be sent
    // without actions.
    m.server->m_offersActions = false;
    notice.tag = 8;
    ASSERT_TRUE(scheduleAndWait(notice, *m.services));
    ASSERT_EQ(m.server->m_calls.size(), 2u);
    // Actions go out flattened as alternating key and label.
    EXPECT_EQ(m.server->m_calls[0].actions, (std::vector<std::string> { "default", "Open Cydia", "skip-versions", "Skip These Versions" }));
    EXPECT_TRUE(m.server->m_calls[1].actions.empty()) << "a server that shows no actions gets none";

    // Ids as the server gave them: 1 with actions, 2 without.
    m.server->press(2, "skip-versions");      // its notification offered none here
    m.server->press(9, "skip-versions");      // not a notification shown here
    m.server->press(1, "delete-everything");  // not an action it offered
    // The only press that matches: id 1 was shown with actions and offered this key, so it comes
    // back under tag 7.
    m.server->press(1, "skip-versions");
    // Signals from one sender arrive in order, so the three rejected presses were handled before
    // the loop stopped on this one.
    ASSERT_TRUE(runUntilStopped(m.loop, m.clock));
    EXPECT_EQ(pressed, (std::vector<std::pair<std::uint64_t, std::string>> { { 7, "skip-versions" } }));

    // A closed notification takes no more presses.
    m.server->close(1);
    // After the close, id 1 must no longer map to a notification.
    m.server->press(1, "default");
    m.server->m_offersActions = true;
    notice.tag = 9;
    ASSERT_TRUE(scheduleAndWait(notice, *m.services)); // a round trip: the signals before it have arrived
    // Still one press: the press after the close was dropped.
    EXPECT_EQ(pressed.size(), 1u);
}

TEST_F(LinuxNotificationsTest, WithoutSessionBusNothingOpens)
{
    // A services object built on no bus refuses every call instead of failing later.
    LinuxNotificationServices none(nullptr, m.loop);
    EXPECT_FALSE(none.openUIKit());
    EXPECT_FALSE(none.openUserNotificationServices());
    EXPECT_FALSE(none.scheduleLocalNotification({ "x", 1 }, names::kCydiaBundleIdentifier));
    EXPECT_FALSE(none.addScheduledLocalNotification({ "x", 1 }, names::kCydiaBundleIdentifier, [] { }));
    // With no bus the audio framework yields no sound service.
    LinuxAudioFramework silent(nullptr);
    EXPECT_EQ(silent.open(), nullptr);
}

TEST_F(LinuxNotificationsTest, PendingCompletionIsFreedWhenTheBusGoesAway)
{
    // The completion owns a token; closing the connection before the reply must release it.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    // The lambda holds its own copy of the token, so the pending request keeps it alive.
    ASSERT_TRUE(m.services->addScheduledLocalNotification({ "x", 1 }, names::kCydiaBundleIdentifier, [token] { }));
    token.reset();
    // Still alive after the test dropped its copy, so the pending request holds the completion.
    EXPECT_FALSE(watch.expired());
    // Destroying the services and then the connection before any reply arrives must free the
    // completion, leaving the token expired.
    m.services.reset();
    m.bus.reset();
    EXPECT_TRUE(watch.expired());
}

// System sounds: a sound exists for a readable regular file under the device root, and playing it
// announces it on the bus.
class LinuxSystemSoundTest : public ::testing::Test {
protected:
    // Saves any existing device root, points it at a fresh temporary directory and subscribes a
    // separate listener connection to Played signals from any sender.
    void SetUp() override
    {
        ASSERT_TRUE(m.ready()) << "no private session bus";
        const char* previous = std::getenv("TIDEWATCH_DEVICE_ROOT");
        if (previous)
            m_previousRoot = previous;
        ::setenv("TIDEWATCH_DEVICE_ROOT", m_root.path().c_str(), 1);
        listener = LinuxBus::openSession(m.loop);
        ASSERT_TRUE(listener);
        // The null sender matches Played from any connection on the bus.
        ASSERT_GE(sd_bus_match_signal(listener->bus(), &m_match, nullptr, dbus::kSystemSoundPath, dbus::kSystemSoundInterface,
                      dbus::kPlayedMember, onPlayed, this), 0);
    }
    void TearDown() override
    {
        // Releases the match before the listener connection is destroyed with the fixture members.
        sd_bus_slot_unref(m_match);
        if (m_previousRoot)
            ::setenv("TIDEWATCH_DEVICE_ROOT", m_previousRoot->c_str(), 1);
        else
            ::unsetenv("TIDEWATCH_DEVICE_ROOT");
    }
    void putFile(const std::string& devicePath)
    {
        // The device path is placed under the temporary root, so an absolute device path becomes a
        // file inside the test directory.
        const std::string host = m_root.path() + devicePath;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        ASSERT_TRUE(writeFile(host, "caff"));
    }
    // Runs the loop until `count` Played signals have arrived.
    bool waitForPlayed(std::size_t count)
    {
        m_waitingFor = count;
        // Returns at once if enough signals have already arrived; otherwise nothing would stop the
        // loop and it would wait out the hang guard.
        return played.size() >= count || runUntilStopped(m.loop, m.clock);
    }
    static int onPlayed(sd_bus_message* message, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<LinuxSystemSoundTest*>(userdata);
        const char* path = nullptr;
        // A signal whose argument cannot be read is not recorded, but the count is still checked.
        if (sd_bus_message_read(message, "s", &path) >= 0)
            self.played.emplace_back(path);
        // Stops the loop only when the count waitForPlayed set has been reached.
        if (self.played.size() >= self.m_waitingFor)
            self.m.loop.stop();
        return 0;
    }

    LinuxNotifications m;
    TemporaryDirectory m_root;
    std::optional<std::string> m_previousRoot;
    std::unique_ptr<LinuxBus> listener;
    sd_bus_slot* m_match = nullptr;
    std::size_t m_waitingFor = 0;
    std::vector<std::string> played;
};

TEST_F(LinuxSystemSoundTest, OnlyReadableRegularFilesMakeSounds)
{
    const std::string kraftwerk = "/Library/PreferenceBundles/tidewatch.bundle/Kraftwerk.caf";
    const std::string shake = "/System/Library/Audio/UISounds/shake.caf";
    putFile(kraftwerk);
    putFile(shake);
    const std::string directory = "/System/Library/Audio/UISounds/New";
    std::filesystem::create_directories(m_root.path() + directory);
    const std::string fifo = "/System/Library/Audio/UISounds/fifo.caf";
    ASSERT_EQ(::mkfifo((m_root.path() + fifo).c_str(), 0600), 0);

    LinuxAudioFramework audio(m.bus->bus());
    SystemSound* sound = audio.open();
    ASSERT_TRUE(sound);
    // A real file gets an id that is neither 0, which means no sound, nor the vibrate id.
    const SystemSoundID id = sound->createSystemSound(kraftwerk);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, kSystemSoundVibrate);
    // Asking twice for the same file returns the same id.
    EXPECT_EQ(sound->createSystemSound(kraftwerk), id) << "one identifier per file";
    EXPECT_NE(sound->createSystemSound(shake), 0u);
    EXPECT_NE(sound->createSystemSound(shake), id);
    // A missing file, a directory, a FIFO, a relative path and an empty path all give 0.
    for (const std::string& none : { std::string("/System/Library/Audio/UISounds/missing.caf"), directory, fifo,
             std::string("relative.caf"), std::string() })
        EXPECT_EQ(sound->createSystemSound(none), 0u) << none;
}

TEST_F(LinuxSystemSoundTest, PlayingAnnouncesTheDevicePathOrVibrate)
{
    const std::string winner = "/Library/PreferenceBundles/tidewatch.bundle/Winner Winner Chicken Dinner.caf";
    putFile(winner);
    LinuxAudioFramework audio(m.bus->bus());
    SystemSound* sound = audio.open();
    ASSERT_TRUE(sound);
    sound->playSystemSound(sound->createSystemSound(winner));
    // Neither 12345 nor 0 names a sound, so neither sends a signal; only two Played signals are
    // expected.
    sound->playSystemSound(12345); // never handed out: silence
    sound->playSystemSound(0);
    sound->playSystemSound(kSystemSoundVibrate);
    ASSERT_TRUE(waitForPlayed(2));
    // A file sound is announced by its device path, and vibrate by the text vibrate, in the order
    // they were played.
    EXPECT_EQ(played, (std::vector<std::string> { winner, "vibrate" }));
}

} // namespace
} // namespace tw::test
