/*
 * Tests how the daemon's playSound turns its stored notification sound index into output through a
 * fake audio service: index 0 vibrates, indexes 1 to 44 play a system or bundled sound file, and
 * any other index does nothing. SetUp makes every file row readable, and play writes the index
 * through the test access class and then calls playSound, while the fake records the paths created
 * and played. Further tests cover a missing file, Do Not Disturb silencing even vibration, and an
 * audio framework that is unavailable or absent and is not opened again.
 */
#include "daemon/auto_updater.h"
#include "platform/fake/fake_platform.h"
#include "shared/sound_table.h"
#include "unit/daemon/daemon_test_access.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;
using Paths = std::vector<std::string>;

class AlertSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts at 1 because row 0 is vibration and has no file to find.
        for (int i = 1; i < kSoundTableSize; ++i)
            sound().m_readablePaths.insert(std::string(soundRow(i)->path));
    }
    FakeSystemSound& sound() { return fake.audio.m_sound; }
    void play(int index)
    {
        // The index is private state, set through the test access class before each play.
        Access::notificationSound(au) = index;
        au.playSound();
    }

    // Declared in this order because each member is built from the one before: the platform from
    // the fake, the updater from the platform.
    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater au { platform };
};

// The whole table, row by row as users know it, and the indexes on either side of it.
TEST_F(AlertSound, EachRowPlaysItsSoundAndOthersNothing)
{
    struct Case {
        int index;
        // Paths the fake records as played; vibration shows as the word vibrate.
        Paths played;
    };
    const std::string ui = "/System/Library/Audio/UISounds/";
    const std::string bundle = "/Library/PreferenceBundles/tidewatch.bundle/";
    const Case cases[] = {
        { 0, { "vibrate" } },
        { 1, { ui + "shake.caf" } },
        { 2, { ui + "alarm.caf" } },
        { 3, { ui + "New/Anticipate.caf" } },
        { 4, { ui + "Modern/sms_alert_aurora.caf" } },
        { 5, { ui + "Modern/sms_alert_bamboo.caf" } },
        { 6, { ui + "sms-received5.caf" } },
        { 7, { ui + "New/Bloom.caf" } },
        { 8, { ui + "New/Calypso.caf" } },
        { 9, { ui + "sms-received2.caf" } },
        { 10, { ui + "New/Choo_Choo.caf" } },
        { 11, { ui + "Modern/calendar_alert_chord.caf" } },
        { 12, { ui + "Modern/sms_alert_circles.caf" } },
        { 13, { ui + "Modern/sms_alert_complete.caf" } },
        { 14, { ui + "New/Descent.caf" } },
        { 15, { ui + "new-mail.caf" } },
        { 16, { ui + "sms-received6.caf" } },
        { 17, { ui + "New/Fanfare.caf" } },
        { 18, { ui + "sms-received3.caf" } },
        { 19, { ui + "Modern/sms_alert_hello.caf" } },
        { 20, { ui + "sms-received4.caf" } },
        { 21, { ui + "Modern/sms_alert_input.caf" } },
        { 22, { ui + "Modern/sms_alert_keys.caf" } },
        { 23, { ui + "New/Ladder.caf" } },
        { 24, { ui + "New/Minuet.caf" } },
        { 25, { ui + "New/News_Flash.caf" } },
        { 26, { ui + "New/Noir.caf" } },
        { 27, { ui + "Modern/sms_alert_note.caf" } },
        { 28, { ui + "Modern/sms_alert_popcorn.caf" } },
        { 29, { ui + "Modern/airdrop_invite.caf" } },
        { 30, { ui + "New/Sherwood_Forest.caf" } },
        { 31, { ui + "New/Spell.caf" } },
        { 32, { ui + "New/Suspense.caf" } },
        { 33, { ui + "Swish.caf" } },
        { 34, { ui + "mail-sent.caf" } },
        { 35, { ui + "Modern/sms_alert_synth.caf" } },
        { 36, { ui + "New/Telegraph.caf" } },
        { 37, { ui + "New/Tiptoes.caf" } },
        { 38, { ui + "sms-received1.caf" } },
        { 39, { ui + "tweet_sent.caf" } },
        { 40, { ui + "New/Typewriters.caf" } },
        { 41, { ui + "New/Update.caf" } },
        { 42, { bundle + "Kraftwerk.caf" } },
        { 43, { bundle + "Winner Winner Chicken Dinner.caf" } },
        { 44, { bundle + "Woohoo.caf" } },
        { -1, {} },
        { 45, {} },
    };
    // One case per table row plus the two indexes outside it, so a row added to the table fails
    // here until a case is added for it.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(kSoundTableSize) + 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Both records are cleared for each case, so each expectation sees only this index's
        // effect.
        sound().m_created.clear();
        sound().m_playedPaths.clear();
        play(c.index);
        EXPECT_EQ(sound().m_playedPaths, c.played);
        // Vibration and indexes outside the table never look for a file.
        const bool file = c.index >= 1 && c.index <= 44;
        // For file rows the path created equals the path played.
        EXPECT_EQ(sound().m_created, file ? c.played : Paths {});
    }
    EXPECT_EQ(fake.audio.m_opens, 1) << "the audio framework is opened once per run";
}

TEST_F(AlertSound, MissingFileIsSilence)
{
    // With no readable path the sound is still created once, but nothing plays.
    sound().m_readablePaths.clear();
    play(42);
    EXPECT_EQ(sound().m_created.size(), 1u);
    EXPECT_TRUE(sound().m_played.empty());
}

TEST_F(AlertSound, DoNotDisturbSilencesVibrationToo)
{
    // Do Not Disturb on first, then off; only the second round makes any sound, so exactly one
    // vibration and one file are recorded.
    for (bool dnd : { true, false }) {
        Access::dndEnabled(au) = dnd;
        play(0);
        play(1);
    }
    EXPECT_EQ(sound().m_playedPaths, (Paths { "vibrate", "/System/Library/Audio/UISounds/shake.caf" }));
}

TEST_F(AlertSound, UnavailableFrameworkIsNotRetried)
{
    // The first open fails; making the framework available afterwards changes nothing, because it
    // is opened at most once.
    fake.audio.m_available = false;
    play(0);
    fake.audio.m_available = true;
    play(0);
    EXPECT_EQ(fake.audio.m_opens, 1);
    EXPECT_TRUE(sound().m_played.empty());

    // A platform with no audio service at all, on an updater of its own.
    Platform withoutAudio = fake.platform();
    withoutAudio.audio = nullptr;
    autoUpdater silent(withoutAudio);
    Access::notificationSound(silent) = 0;
    silent.playSound(); // no audio service at all: silence, no crash
    EXPECT_TRUE(sound().m_played.empty());
}

} // namespace
} // namespace tw
