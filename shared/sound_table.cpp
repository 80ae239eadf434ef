/*
 * Maps a stored notification-sound index to a row of the sound table and plays that row. Index 0
 * is the vibration row. Every other valid index selects a path from kSoundFiles one place lower,
 * since that array leaves row 0 out. playSoundRow goes through soundRow, so an index outside the
 * table, such as a stray stored value, plays nothing at all.
 */
#include "shared/sound_table.h"

#include <array>

namespace tw {

namespace {

// Rows 1 to 44 in order; row 0 (vibration) has no file.
constexpr std::array<std::string_view, kSoundTableSize - 1> kSoundFiles = {
    "/System/Library/Audio/UISounds/shake.caf",
    "/System/Library/Audio/UISounds/alarm.caf",
    "/System/Library/Audio/UISounds/New/Anticipate.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_aurora.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_bamboo.caf",
    "/System/Library/Audio/UISounds/sms-received5.caf",
    "/System/Library/Audio/UISounds/New/Bloom.caf",
    "/System/Library/Audio/UISounds/New/Calypso.caf",
    "/System/Library/Audio/UISounds/sms-received2.caf",
    "/System/Library/Audio/UISounds/New/Choo_Choo.caf",
    "/System/Library/Audio/UISounds/Modern/calendar_alert_chord.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_circles.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_complete.caf",
    "/System/Library/Audio/UISounds/New/Descent.caf",
    "/System/Library/Audio/UISounds/new-mail.caf",
    "/System/Library/Audio/UISounds/sms-received6.caf",
    "/System/Library/Audio/UISounds/New/Fanfare.caf",
    "/System/Library/Audio/UISounds/sms-received3.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_hello.caf",
    "/System/Library/Audio/UISounds/sms-received4.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_input.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_keys.caf",
    "/System/Library/Audio/UISounds/New/Ladder.caf",
    "/System/Library/Audio/UISounds/New/Minuet.caf",
    "/System/Library/Audio/UISounds/New/News_Flash.caf",
    "/System/Library/Audio/UISounds/New/Noir.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_note.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_popcorn.caf",
    "/System/Library/Audio/UISounds/Modern/airdrop_invite.caf",
    "/System/Library/Audio/UISounds/New/Sherwood_Forest.caf",
    "/System/Library/Audio/UISounds/New/Spell.caf",
    "/System/Library/Audio/UISounds/New/Suspense.caf",
    "/System/Library/Audio/UISounds/Swish.caf",
    "/System/Library/Audio/UISounds/mail-sent.caf",
    "/System/Library/Audio/UISounds/Modern/sms_alert_synth.caf",
    "/System/Library/Audio/UISounds/New/Telegraph.caf",
    "/System/Library/Audio/UISounds/New/Tiptoes.caf",
    "/System/Library/Audio/UISounds/sms-received1.caf",
    "/System/Library/Audio/UISounds/tweet_sent.caf",
    "/System/Library/Audio/UISounds/New/Typewriters.caf",
    "/System/Library/Audio/UISounds/New/Update.caf",
    // The three sounds the preference bundle installs beside itself.
    "/Library/PreferenceBundles/tidewatch.bundle/Kraftwerk.caf",
    "/Library/PreferenceBundles/tidewatch.bundle/Winner Winner Chicken Dinner.caf",
    "/Library/PreferenceBundles/tidewatch.bundle/Woohoo.caf",
};

} // namespace

// The path returned is a view into the static table of literals, so it stays valid for the life of
// the process and needs no copy to be kept.
std::optional<SoundRow> soundRow(std::int64_t index)
{
    if (index == 0)
        return SoundRow { true, {} };
    // Negative indices, and kSoundTableSize or above, fall out here, before the array is indexed.
    if (index < 1 || index >= kSoundTableSize)
        return std::nullopt;
    // Index 3, for example, reads kSoundFiles[2], the Anticipate sound, and the last valid index
    // reads the last entry.
    return SoundRow { false, kSoundFiles[static_cast<std::size_t>(index - 1)] };
}

void playSoundRow(SystemSound& sound, std::int64_t index)
{
    auto row = soundRow(index);
    // An unknown index is ignored without any sound or vibration.
    if (!row)
        return;
    // The vibration row uses the system's own vibrate sound id and needs no file or created sound.
    if (row->vibrate) {
        sound.playSystemSound(kSystemSoundVibrate);
        return;
    }
    // Each play makes a new sound; a file that is missing or unreadable makes none.
    if (SystemSoundID id = sound.createSystemSound(std::string(row->path)))
        sound.playSystemSound(id);
}

} // namespace tw
