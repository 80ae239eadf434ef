/*
 * Turns the service's JSON answer into a plist dictionary, then reads counts, unreadable
 * repositories and named updates out of it. readAnswer streams the body once through
 * AnswerHandler, which tracks the nesting depth and the top-level member each value belongs to,
 * and keeps only the members it knows. The other functions take that dictionary apart and check
 * each value's type and range against what was sent. A document nested too deep gives nullopt,
 * while one that fails to parse gives an empty dictionary, so callers can tell the two apart.
 */
#include "daemon/answer_reader.h"

#include "shared/names.h"
#include "shared/settings_file.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace tw {

namespace {

// Streams the document once; remembers the scalar "updateCount" and "repositoriesChecked" members of
// the top-level object, the texts of its "repositoriesUnreadable" array (anything else in the array
// is passed over), and the well-formed entries of its "updates" array.
class AnswerHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, AnswerHandler> {
public:
    // Set when nesting passes kMaxAnswerDepth. The parse is then stopped, and readAnswer gives
    // nullopt instead of a partial answer.
    bool tooDeep = false;
    std::optional<PlistValue> updateCount;
    std::optional<PlistValue> repositoriesChecked;
    std::optional<PlistValue::Array> repositoriesUnreadable;
    std::optional<PlistValue::Array> updates; // nullopt when absent, not an array, or too long

    // Handles any value the handler does not keep. It still counts as an element of "updates" (or
    // marks the entry field it fills as malformed), and it ends the expected member, so a key's
    // expectation never reaches a later value.
    bool Default()
    {
        updatesValue(nullptr);
        m_expecting = Member::None;
        return true;
    }
    bool Null() { return Default(); }
    bool Bool(bool) { return Default(); }
    bool Int(int v) { return number(static_cast<std::int64_t>(v)); }
    bool Uint(unsigned v) { return number(static_cast<std::int64_t>(v)); }
    bool Int64(std::int64_t v) { return number(v); }
    // Every unsigned 64-bit value is kept as a real, which holds values past the int64 range
    // without wrapping.
    bool Uint64(std::uint64_t v) { return number(static_cast<double>(v)); }
    bool Double(double v) { return number(v); }
    // Among the scalars, only updateCount keeps a text, so a text for repositoriesChecked is
    // dropped. Texts of the unreadable list are kept only at depth 2: the list's own elements, not
    // texts inside values nested in it.
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string value(text, length);
        updatesValue(&value);
        if (m_expecting == Member::UpdateCount)
            updateCount = PlistValue(value);
        else if (m_inUnreadableList && m_depth == 2)
            repositoriesUnreadable->emplace_back(value);
        m_expecting = Member::None;
        return true;
    }
    // At depth 1 of a top-level object, a key picks the member the next value belongs to. At depth
    // 3 inside an entry, it picks the field; for a key that is not kept the field is null, so its
    // value is skipped.
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view key(text, length);
        m_expecting = Member::None;
        if (m_depth == 1 && m_topLevelIsObject) {
            if (key == names::kUpdateCountMember)
                m_expecting = Member::UpdateCount;
            else if (key == names::kRepositoriesCheckedMember)
                m_expecting = Member::RepositoriesChecked;
            else if (key == names::kRepositoriesUnreadableMember)
                m_expecting = Member::RepositoriesUnreadable;
            else if (key == names::kUpdatesMember) {
                m_expecting = Member::Updates;
                updates.reset(); // the last member of the name counts, whatever it is
            }
        } else if (m_entry && m_depth == 3)
            m_field = key == names::kUpdateBundleMember ? &m_entry->bundle
                : key == names::kUpdateVersionMember    ? &m_entry->version
                : key == names::kUpdateAvailableMember  ? &m_entry->available
                                                        : nullptr;
        return true;
    }
    bool StartObject()
    {
        updatesValue(nullptr);
        // Worked out before enter() raises the depth. An object that starts at depth 2 inside
        // "updates" is an element of the array, so a new entry begins.
        const bool entryStarts = m_inUpdates && m_depth == 2;
        if (!enter(true))
            return false;
        if (entryStarts)
            m_entry = Entry {};
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        // Only the entry's own closing brace is seen at depth 3. An object nested inside an entry
        // closes at depth 4 and leaves the entry open.
        if (m_entry && m_depth == 3)
            finishEntry();
        return leave();
    }
    bool StartArray()
    {
        updatesValue(nullptr);
        // Checked before enter(), because enter() clears m_expecting.
        if (m_expecting == Member::RepositoriesUnreadable) {
            repositoriesUnreadable.emplace(); // a later member of the same name replaces it
            m_inUnreadableList = true;
        } else if (m_expecting == Member::Updates) {
            updates.emplace();
            m_inUpdates = true;
            // The element count starts again for each "updates" array.
            m_updatesElements = 0;
        }
        return enter(false);
    }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    enum class Member { None, UpdateCount, RepositoriesChecked, RepositoriesUnreadable, Updates };
    struct Entry {
        std::optional<std::string> bundle;
        std::optional<std::string> version;
        std::optional<std::string> available;
        bool malformed = false;
    };

    // Numbers are kept only for the two count members. Everything else, including the reset of
    // m_expecting, goes through Default().
    template<typename T> bool number(T value)
    {
        if (m_expecting == Member::UpdateCount)
            updateCount = PlistValue(value);
        else if (m_expecting == Member::RepositoriesChecked)
            repositoriesChecked = PlistValue(value);
        return Default();
    }
    // Every value inside the "updates" array passes here first: an element of the array (at depth 2),
    // or the value of an entry's member (depth 3); text is null for anything but a text.
    void updatesValue(const std::string* text)
    {
        if (!m_inUpdates)
            return;
        // With kMaxNamedUpdates at N, the element that brings the count to N + 1 drops the list.
        // Later entries then find no list in finishEntry.
        if (m_depth == 2 && ++m_updatesElements > kMaxNamedUpdates)
            updates.reset(); // too long: the whole list is ignored, the count is still read
        // A value that is not a text, given for a kept field, marks the entry malformed. m_field
        // is cleared after every value, so a key's field takes only the value right after it.
        if (m_entry && m_depth == 3 && m_field) {
            if (text)
                *m_field = *text;
            else
                m_entry->malformed = true;
        }
        m_field = nullptr;
    }
    void finishEntry()
    {
        Entry entry = std::move(*m_entry);
        m_entry.reset();
        m_field = nullptr;
        // An entry needs all three fields as texts. It is dropped when it is missing one, when it
        // is malformed, or when the list was dropped for length.
        if (!updates || entry.malformed || !entry.bundle || !entry.version || !entry.available)
            return;
        updates->emplace_back(PlistValue::Dict { { names::kUpdateBundleMember, std::move(*entry.bundle) },
            { names::kUpdateVersionMember, std::move(*entry.version) }, { names::kUpdateAvailableMember, std::move(*entry.available) } });
    }
    bool enter(bool object)
    {
        // The first container decides whether the document is an object. When the top level is an
        // array, no key is read as a member.
        if (m_depth == 0)
            m_topLevelIsObject = object;
        m_expecting = Member::None;
        if (++m_depth > kMaxAnswerDepth) {
            tooDeep = true;
            // Returning false makes rapidjson stop the parse with an error.
            return false;
        }
        return true;
    }
    bool leave()
    {
        // Back at depth 1, any top-level array has ended, so both list flags clear.
        if (--m_depth == 1) {
            m_inUnreadableList = false;
            m_inUpdates = false;
        }
        m_expecting = Member::None;
        return true;
    }

    int m_depth = 0;
    bool m_topLevelIsObject = false;
    Member m_expecting = Member::None;
    bool m_inUnreadableList = false; // inside the top-level object's "repositoriesUnreadable" array
    bool m_inUpdates = false;        // inside the top-level object's "updates" array
    std::size_t m_updatesElements = 0;
    std::optional<Entry> m_entry;              // the entry of "updates" being read
    std::optional<std::string>* m_field = nullptr; // the member of it whose value comes next
};

} // namespace

std::optional<PlistValue::Dict> readAnswer(std::string_view body)
{
    AnswerHandler handler;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(body.data(), body.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    // The iterative flag makes rapidjson parse with its own stack instead of recursion. With
    // encoding validation, text that is not valid UTF-8 fails the parse.
    const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(input, handler).IsError();
    // Checked before parsed: a too-deep document also ends as a parse error, but it must give
    // nullopt, not an empty answer.
    if (handler.tooDeep)
        return std::nullopt;
    PlistValue::Dict answer;
    // Any other parse error gives an empty dictionary, whatever members were read before it.
    if (!parsed)
        return answer;
    if (handler.updateCount)
        answer[names::kUpdateCountMember] = *handler.updateCount;
    if (handler.repositoriesChecked)
        answer[names::kRepositoriesCheckedMember] = *handler.repositoriesChecked;
    if (handler.repositoriesUnreadable)
        answer[names::kRepositoriesUnreadableMember] = std::move(*handler.repositoriesUnreadable);
    if (handler.updates)
        answer[names::kUpdatesMember] = std::move(*handler.updates);
    return answer;
}

int updateCountOf(const PlistValue::Dict& answer)
{
    const PlistValue* member = valueFor(answer, names::kUpdateCountMember);
    if (!member)
        return 0;
    std::int64_t count = 0;
    if (const double* real = member->real()) {
        if (!std::isfinite(*real))
            return 0;
        // Reals are truncated toward zero, so 3.9 gives 3 and -2.5 gives -2. The ±9.2e18 bounds
        // keep the conversion within int64, and the final clamp to int32 turns 1e300 into
        // 2147483647.
        const double truncated = std::trunc(*real);
        count = truncated >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
            : truncated <= -9.2e18  ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(truncated);
    } else
        count = settings::integerValue(member).value_or(0);
    return static_cast<int>(std::clamp<std::int64_t>(count, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

namespace {

// A whole number from 0 to most, else nullopt: a count that is negative, fractional, not a number or
// more than was sent says nothing.
std::optional<int> countWithin(const PlistValue* value, int most)
{
    if (!value)
        return std::nullopt;
    double number = 0;
    if (const std::int64_t* integer = value->integer())
        number = static_cast<double>(*integer);
    else if (const double* real = value->real())
        number = *real;
    else
        return std::nullopt;
    // With most at 25, 23 passes, while 23.5, -1 and 26 give nullopt.
    if (!std::isfinite(number) || number != std::trunc(number) || number < 0 || number > most)
        return std::nullopt;
    return static_cast<int>(number);
}

} // namespace

std::optional<RepositoryReport> repositoryReportOf(const PlistValue::Dict& answer, const std::vector<std::string>& sent)
{
    // Gives nullopt when nothing was sent, or when more was sent than an int can count.
    if (sent.empty() || sent.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int requested = static_cast<int>(sent.size());
    auto member = [&answer](const char* name) -> const PlistValue* {
        auto it = answer.find(name);
        return it == answer.end() ? nullptr : &it->second;
    };
    const std::optional<int> checked = countWithin(member(names::kRepositoriesCheckedMember), requested);
    const PlistValue* listValue = member(names::kRepositoriesUnreadableMember);
    const PlistValue::Array* list = listValue ? listValue->array() : nullptr;
    // With neither a usable count nor a list, the answer says nothing about repositories.
    if (!checked && !list)
        return std::nullopt;

    // The listed URLs that were sent, each once, in the answer's order.
    const std::set<std::string_view> sentURLs(sent.begin(), sent.end());
    // Views into the list's own strings, which outlive the loop. A URL listed a second time is
    // skipped.
    std::set<std::string_view> named;
    std::vector<std::string> addresses;
    for (std::size_t i = 0; list && i < list->size(); ++i) {
        const std::string* url = (*list)[i].string();
        if (url && sentURLs.count(*url) && named.insert(*url).second)
            addresses.push_back(*url);
    }

    RepositoryReport report;
    report.requested = requested;
    // A valid count takes precedence over the list: with 25 sent and 23 checked, 2 are unreadable
    // whatever is listed. Without a count, the sent URLs that appear in the list are counted, and
    // a URL sent twice counts twice.
    if (checked)
        report.unreadable = requested - *checked;
    else
        report.unreadable = static_cast<int>(std::count_if(sent.begin(), sent.end(), [&named](const std::string& url) { return named.count(url) != 0; }));
    // There are never more names than unreadable repositories, and never more than
    // kMaxUnreadableNamed. A count that leaves 0 unreadable drops every listed address.
    addresses.resize(std::min({ addresses.size(), static_cast<std::size_t>(report.unreadable), kMaxUnreadableNamed }));
    report.addresses = std::move(addresses);
    return report;
}

} // namespace tw

namespace tw {

// sentIdentifiers must be sorted for binary_search. A list longer than kMaxNamedUpdates gives
// nothing, and entries that are not dictionaries or lack any of the three texts are passed over.
std::vector<NamedUpdate> namedUpdatesOf(const PlistValue::Dict& answer, const std::vector<std::string>& sentIdentifiers)
{
    std::vector<NamedUpdate> named;
    const PlistValue* member = valueFor(answer, names::kUpdatesMember);
    const PlistValue::Array* list = member ? member->array() : nullptr;
    if (!list || list->size() > kMaxNamedUpdates)
        return named;
    std::set<std::string_view> seen;
    for (const PlistValue& item : *list) {
        const PlistValue::Dict* entry = item.dict();
        if (!entry)
            continue;
        const PlistValue* bundle = valueFor(*entry, names::kUpdateBundleMember);
        const PlistValue* version = valueFor(*entry, names::kUpdateVersionMember);
        const PlistValue* available = valueFor(*entry, names::kUpdateAvailableMember);
        if (!bundle || !bundle->string() || !version || !version->string() || !available || !available->string())
            continue;
        const std::string& identifier = *bundle->string();
        // Identifiers that were not sent are skipped, and only the first entry for each identifier
        // is kept.
        if (!std::binary_search(sentIdentifiers.begin(), sentIdentifiers.end(), identifier) || !seen.insert(identifier).second)
            continue;
        named.push_back({ identifier, *version->string(), *available->string() });
    }
    return named;
}

} // namespace tw
