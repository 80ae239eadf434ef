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
        for (int i = 1; i < kSoundTableSize; ++i)
            sound().m_readablePaths.insert(std::string(soundRow(i)->path));
    }
    FakeSystemSound& sound() { return fake.audio.m_sound; }
    void play(int index)
    {
        Access::notificationSound(au) = index;
        au.playSound();
    }

    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater au { platform };
};

TEST_F(AlertSound, EachRowPlaysItsSoundAndOthersNothing)
{
    struct Case {
        int index;
        Paths played;
    };
    const Case cases[] = {
        { 0, { "vibrate" } },
        { 1, { "/System/Library/Audio/UISounds/shake.caf" } },
        { 41, { "/System/Library/Audio/UISounds/New/Update.caf" } },
        { 42, { "/Library/PreferenceBundles/tidewatch.bundle/Kraftwerk.caf" } },
        { 43, { "/Library/PreferenceBundles/tidewatch.bundle/Winner Winner Chicken Dinner.caf" } },
        { 44, { "/Library/PreferenceBundles/tidewatch.bundle/Woohoo.caf" } },
        { -1, {} },
        { 45, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        sound().m_created.clear();
        sound().m_playedPaths.clear();
        play(c.index);
        EXPECT_EQ(sound().m_playedPaths, c.played);
        // Vibration and indexes outside the table never look for a file.
        const bool file = c.index >= 1 && c.index <= 44;
        EXPECT_EQ(sound().m_created, file ? c.played : Paths {});
    }
    EXPECT_EQ(fake.audio.m_opens, 1) << "the audio framework is opened once per run";
}

TEST_F(AlertSound, MissingFileIsSilence)
{
    sound().m_readablePaths.clear();
    play(42);
    EXPECT_EQ(sound().m_created.size(), 1u);
    EXPECT_TRUE(sound().m_played.empty());
}

TEST_F(AlertSound, DoNotDisturbSilencesVibrationToo)
{
    for (bool dnd : { true, false }) {
        Access::dndEnabled(au) = dnd;
        play(0);
        play(1);
    }
    EXPECT_EQ(sound().m_playedPaths, (Paths { "vibrate", "/System/Library/Audio/UISounds/shake.caf" }));
}

TEST_F(AlertSound, UnavailableFrameworkIsNotRetried)
{
    fake.audio.m_available = false;
    play(0);
    fake.audio.m_available = true;
    play(0);
    EXPECT_EQ(fake.audio.m_opens, 1);
    EXPECT_TRUE(sound().m_played.empty());

    Platform withoutAudio = fake.platform();
    withoutAudio.audio = nullptr;
    autoUpdater silent(withoutAudio);
    Access::notificationSound(silent) = 0;
    silent.playSound(); // no audio service at all: silence, no crash
    EXPECT_TRUE(sound().m_played.empty());
}

} // namespace
} // namespace tw
