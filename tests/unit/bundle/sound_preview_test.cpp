// Choosing a sound plays it once as a preview, then stores the choice like any other row: the
// value is stored and "Load Settings" posted every time, also for an index that plays nothing.
#include "pane_fixture.h"

namespace tw::test {
namespace {

// Puts every sound played into the pane's journal, so its place among the writes and posts shows.
class JournalingSound final : public SystemSound {
public:
    JournalingSound(FakeSystemSound& inner, std::vector<std::string>& journal) : m_inner(inner), m_journal(journal) { }
    SystemSoundID createSystemSound(const std::string& path) override { return m_inner.createSystemSound(path); }
    void playSystemSound(SystemSoundID sound) override
    {
        m_inner.playSystemSound(sound);
        m_journal.push_back("play " + (m_inner.m_playedPaths.empty() ? std::string("?") : m_inner.m_playedPaths.back()));
    }

private:
    FakeSystemSound& m_inner;
    std::vector<std::string>& m_journal;
};

const std::string kBundleSounds = "/Library/PreferenceBundles/tidewatch.bundle/";

class SoundPreviewTest : public PaneTest {
protected:
    SoundPreviewTest()
    {
        fake.sound.m_readablePaths = { "/System/Library/Audio/UISounds/shake.caf", kBundleSounds + "Kraftwerk.caf",
            kBundleSounds + "Winner Winner Chicken Dinner.caf", kBundleSounds + "Woohoo.caf" };
    }

    std::shared_ptr<tidewatchController> openPaneWithSound()
    {
        PaneServices s = services();
        s.systemSound = &sound;
        auto controller = std::make_shared<tidewatchController>(s);
        controller->init();
        return controller;
    }

    JournalingSound sound { fake.sound, journal };
};

const std::string kWrite = std::string("write ") + names::kSettingsPath;
const std::string kPreferencesPosted = std::string("darwin ") + names::kPreferencesChanged;

struct SoundCase {
    const char* name;
    PlistValue value;
    std::vector<std::string> played; // journal entries before the write
};

class SoundChoices : public SoundPreviewTest, public ::testing::WithParamInterface<SoundCase> { };

TEST_P(SoundChoices, PlayThenStore)
{
    auto controller = openPaneWithSound();
    auto row = rowForKey(*controller, "notificationSound");
    journal.clear();

    ASSERT_TRUE(controller->performSetter(*row, GetParam().value));

    std::vector<std::string> expected = GetParam().played;
    expected.insert(expected.end(), { kWrite, kPreferencesPosted, "Load Settings" });
    EXPECT_EQ(journal, expected);
    EXPECT_EQ(settingsFile()->at("notificationSound"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Indexes, SoundChoices,
    ::testing::Values(
        SoundCase { "BelowTheTable", -1, {} },
        SoundCase { "VibrationOnly", 0, { "play vibrate" } },
        SoundCase { "FirstFile", 1, { "play /System/Library/Audio/UISounds/shake.caf" } },
        SoundCase { "BundleFileWithBlanks", 43, { "play " + kBundleSounds + "Winner Winner Chicken Dinner.caf" } },
        SoundCase { "LastRow", 44, { "play " + kBundleSounds + "Woohoo.caf" } },
        SoundCase { "PastTheTable", 45, {} },
        SoundCase { "FractionCountsByItsInteger", 1.7, { "play /System/Library/Audio/UISounds/shake.caf" } },
        SoundCase { "NotANumber", PlistValue::Array {}, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoundPreviewTest, VibrationOpensNoFileAndOutOfRangeCreatesNoSound)
{
    auto controller = openPaneWithSound();
    auto row = rowForKey(*controller, "notificationSound");
    for (int index : { 0, -1, 45 })
        controller->setSound(index, *row);
    EXPECT_TRUE(fake.sound.m_created.empty());
    EXPECT_EQ(fake.sound.m_playedPaths, std::vector<std::string> { "vibrate" });
}

TEST_F(SoundPreviewTest, MissingFilePlaysNothingAndStillStores)
{
    auto controller = openPaneWithSound();
    auto row = rowForKey(*controller, "notificationSound");
    journal.clear();
    controller->setSound(2, *row); // alarm.caf is not on this device
    EXPECT_EQ(fake.sound.m_created, std::vector<std::string> { "/System/Library/Audio/UISounds/alarm.caf" });
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, kPreferencesPosted, "Load Settings" }));
    EXPECT_EQ(settingsFile()->at("notificationSound"), PlistValue(2));
}

TEST_F(SoundPreviewTest, WithoutSoundServiceTheChoiceIsStillStored)
{
    auto controller = openPane();
    auto row = rowForKey(*controller, "notificationSound");
    PaneServices s = services();
    s.systemSound = nullptr;
    tidewatchController silent(s);
    journal.clear();
    silent.setSound(44, *row);
    EXPECT_EQ(journal, (std::vector<std::string> { kWrite, kPreferencesPosted, "Load Settings" }));
    EXPECT_EQ(settingsFile()->at("notificationSound"), PlistValue(44));
}

} // namespace
} // namespace tw::test
