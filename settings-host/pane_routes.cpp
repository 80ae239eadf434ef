// The pane's screens on the web: each route reads and checks its form, drives the session's
// navigation stack, and answers with what the page must show.
#include "settings-host/beneath_root.h"
#include "settings-host/host_app.h"
#include "settings-host/wav_preview.h"

#include "platform/linux/device_root.h"

#include <algorithm>
#include <charconv>

namespace tw::host {

namespace {

// The answer for an id that the session's navigation no longer holds, shared by every route that
// takes a screen id.
HttpResponse noScreen()
{
    return HttpResponse::text(404, "no such screen (it was closed)");
}

// Maps a navigation refusal to a status: a missing screen class is the host's own failure (500),
// too many screens a conflict with the current stack (409), and every other refusal a bad request
// (400); the text always comes from describe.
HttpResponse refused(Refusal refusal)
{
    switch (refusal) {
    case Refusal::NoScreenClass:
        return HttpResponse::text(500, describe(refusal));
    case Refusal::TooManyScreens:
        return HttpResponse::text(409, describe(refusal));
    default:
        return HttpResponse::text(400, describe(refusal));
    }
}

// "true" or "false", nothing else.
std::optional<bool> booleanField(const Form& form, const char* name)
{
    // Matching is exact, so "1", "TRUE" or an empty value count as absent, and the routes then
    // answer 400.
    auto it = form.find(name);
    if (it == form.end() || (it->second != "true" && it->second != "false"))
        return std::nullopt;
    return it->second == "true";
}

} // namespace

std::optional<HttpResponse> HostApp::open(Call& call)
{
    // The entry list is read on the first open and reused while it is non-empty; while it stays
    // empty it is read again on each call.
    auto entry = integerField(call.form, "entry");
    if (m_entries.empty())
        m_entries = readPreferenceEntries(m_services.files());
    // Negative numbers are rejected before the cast, so a value such as -1 cannot wrap to a huge
    // unsigned index.
    if (!entry || *entry < 0 || static_cast<std::uint64_t>(*entry) >= m_entries.size())
        return HttpResponse::text(400, "entry out of range");
    const PreferenceEntry& chosen = m_entries[static_cast<std::size_t>(*entry)];
    Navigation& navigation = call.session.navigation();
    // The bundle is loaded here and the result handed to navigation.open, which starts the stack
    // anew; the answer then carries the whole navigation rather than one screen.
    navigation.open(chosen.label, m_loader.load(chosen.bundlePath));
    m_heapTrim->soon();
    Answer parts;
    parts.navigation = &navigation;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::screen(Call& call)
{
    Screen* screen = call.session.navigation().find(call.id);
    if (!screen)
        return noScreen();
    Answer parts;
    parts.screen = screen;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::rows(Call& call)
{
    Screen* screen = call.session.navigation().find(call.id);
    if (!screen)
        return noScreen();
    if (screen->kind() != ScreenKind::Table)
        return refused(Refusal::NotATable);
    // Parses a query value as a whole NSInteger: from_chars must consume every character, so
    // "12abc" or " 12" is rejected, and a missing parameter gives nullopt.
    auto number = [&call](const char* name) -> std::optional<NSInteger> {
        const std::string* text = call.request.queryValue(name);
        NSInteger value = 0;
        if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ptr != text->data() + text->size())
            return std::nullopt;
        return value;
    };
    auto from = number("from");
    auto count = number("count");
    if (!from || !count || *from < 0 || *count < 0)
        return HttpResponse::text(400, "from and count must be whole numbers");
    const NSInteger total = screen->rowCount();
    Answer parts;
    parts.rowsOf = screen;
    // The window is clamped to the table: from never passes the row count and at most
    // kMaxRowsPerAnswer rows are sent. With 30 rows, from=25 and count=10 give rows 25 to 30, and
    // from=40 gives the empty window 30 to 30.
    parts.rowsFrom = std::min(*from, total);
    parts.rowsTo = parts.rowsFrom + std::min({ *count, kMaxRowsPerAnswer, total - parts.rowsFrom });
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::set(Call& call)
{
    Screen* screen = call.session.navigation().find(call.id);
    if (!screen)
        return noScreen();
    auto row = integerField(call.form, "row");
    auto value = booleanField(call.form, "value");
    auto minutes = integerField(call.form, "minutes");
    // Exactly one of value and minutes must be given: the test is true when both are missing or
    // both are present, so row=2, value=true and minutes=5 together are refused.
    if (!row || !value == !minutes)
        return HttpResponse::text(400, "a switch row takes row=N and value=true or value=false; a time row row=N and minutes=M");
    // A boolean value makes it a switch row, otherwise minutes make it a time row; whatever
    // navigation refuses is mapped by refused.
    auto refusal = value ? call.session.navigation().setSwitch(*screen, *row, *value) : call.session.navigation().setTime(*screen, *row, *minutes);
    if (refusal)
        return refused(*refusal);
    Answer parts;
    parts.screen = screen;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::select(Call& call)
{
    Navigation& navigation = call.session.navigation();
    Screen* screen = navigation.find(call.id);
    if (!screen)
        return noScreen();
    auto row = integerField(call.form, "row");
    if (!row)
        return HttpResponse::text(400, "choosing a row takes row=N");
    auto outcome = navigation.select(*screen, *row);
    // The trim is asked for before the refusal check, so it happens whether select succeeded or
    // refused.
    m_heapTrim->soon();
    if (auto* refusal = std::get_if<Refusal>(&outcome))
        return refused(*refusal);
    Answer parts;
    // Success answers with the navigation as a whole, since selecting a row may change which
    // screen is on top.
    parts.navigation = &navigation;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::choose(Call& call)
{
    Screen* screen = call.session.navigation().find(call.id);
    if (!screen)
        return noScreen();
    auto index = integerField(call.form, "choice");
    if (!index)
        return HttpResponse::text(400, "a choice takes choice=N");
    if (auto refusal = call.session.navigation().choose(*screen, *index))
        return refused(*refusal);
    Answer parts;
    parts.screen = screen;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::flip(Call& call)
{
    Screen* screen = call.session.navigation().find(call.id);
    if (!screen)
        return noScreen();
    auto row = integerField(call.form, "row");
    auto on = booleanField(call.form, "on");
    if (!row || !on)
        return HttpResponse::text(400, "a flip takes row=N and on=true or on=false");
    if (auto refusal = call.session.navigation().flip(*screen, *row, *on))
        return refused(*refusal);
    Answer parts;
    parts.rowsOf = screen;
    // Only the flipped row is sent back, as the one-row window from row to row+1.
    parts.rowsFrom = static_cast<NSInteger>(*row);
    parts.rowsTo = parts.rowsFrom + 1;
    return answer(call.session, parts);
}

// Back: the screen and every screen above it close; the answer shows the one below.
std::optional<HttpResponse> HostApp::close(Call& call)
{
    Navigation& navigation = call.session.navigation();
    Screen* screen = navigation.find(call.id);
    if (!screen)
        return noScreen();
    // Closing removes this screen and every one above it, so the answer is built from the
    // navigation, not from the closed screen.
    navigation.close(*screen);
    m_heapTrim->soon();
    Answer parts;
    parts.navigation = &navigation;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::pressAlert(Call& call)
{
    auto button = integerField(call.form, "button");
    // The alert is looked up before the button is checked, so a closed alert answers 404 even when
    // the button field is missing or bad.
    if (!call.session.alert(call.id))
        return HttpResponse::text(404, "no such alert (it was closed)");
    if (!button || !call.session.press(call.id, static_cast<NSInteger>(*button)))
        return HttpResponse::text(400, "button out of range");
    // A button may have changed what the screen on top shows.
    Answer parts;
    // The answer shows the top of the stack, whichever screen the alert came from.
    parts.screen = call.session.navigation().top();
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::finishMail(Call& call)
{
    std::shared_ptr<MFMailComposeViewController> sheet = call.session.sheet(call.id);
    if (!sheet)
        return HttpResponse::text(404, "no such mail sheet (it was closed)");
    auto result = call.form.find("result");
    // Only the exact words sent or cancelled are taken; anything else returns before the sheet is
    // finished.
    if (result == call.form.end() || (result->second != "sent" && result->second != "cancelled"))
        return HttpResponse::text(400, "result must be sent or cancelled");
    if (result->second == "sent") {
        // Subject and body from the form replace the sheet's own when present, so the user's edits
        // reach the mailto: address; recipients always come from the sheet.
        auto subject = call.form.find("subject");
        auto body = call.form.find("body");
        // Send hands the message to the user's mail program as a mailto: address.
        m_services.urlOpener().openURL(mailtoAddress(sheet->toRecipients(),
            subject != call.form.end() ? subject->second : sheet->subject(), body != call.form.end() ? body->second : sheet->messageBody()));
        // The address is opened first and the sheet finished after, so the sheet is told Sent only
        // once the message has been handed on.
        sheet->finish(MFMailComposeResult::Sent);
    } else {
        sheet->finish(MFMailComposeResult::Cancelled);
    }
    Answer parts;
    parts.screen = call.session.navigation().top();
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::sound(Call& call)
{
    // The number is the one recorded in the effects' sounds when the bundle played the file;
    // numbering starts at 1.
    const std::string* path = m_services.sound().playedPath(call.id);
    // The device path is opened beneath the device root and turned into WAV; an unknown number and
    // a file that cannot be turned into WAV both answer 404.
    auto wav = path ? wavFromSoundFile(openBeneath(deviceRoot(), *path)) : std::nullopt;
    if (!wav)
        return HttpResponse::text(404, "no such sound, or not audio");
    HttpResponse response;
    response.contentType = "audio/wav";
    response.body = std::move(*wav);
    return response;
}

} // namespace tw::host
