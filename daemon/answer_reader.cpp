#include "daemon/answer_reader.h"

#include "shared/names.h"
#include "shared/settings_file.h"

#include <rapidjson/reader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace tw {

namespace {

// Streams the document once; remembers a scalar "updateCount" member of the top-level object.
class AnswerHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, AnswerHandler> {
public:
    bool tooDeep = false;
    std::optional<PlistValue> updateCount;

    bool Default()
    {
        m_expectingCount = false;
        return true;
    }
    bool Null() { return Default(); }
    bool Bool(bool) { return Default(); }
    bool Int(int v) { return number(static_cast<std::int64_t>(v)); }
    bool Uint(unsigned v) { return number(static_cast<std::int64_t>(v)); }
    bool Int64(std::int64_t v) { return number(v); }
    bool Uint64(std::uint64_t v) { return number(static_cast<double>(v)); }
    bool Double(double v) { return number(v); }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        if (m_expectingCount)
            updateCount = PlistValue(std::string(text, length));
        return Default();
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        m_expectingCount = m_depth == 1 && m_topLevelIsObject && std::string_view(text, length) == names::kUpdateCountMember;
        return true;
    }
    bool StartObject() { return enter(true); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() { return enter(false); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

private:
    template<typename T> bool number(T value)
    {
        if (m_expectingCount)
            updateCount = PlistValue(value);
        return Default();
    }
    bool enter(bool object)
    {
        if (m_depth == 0)
            m_topLevelIsObject = object;
        m_expectingCount = false;
        if (++m_depth > kMaxAnswerDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    }
    bool leave()
    {
        --m_depth;
        m_expectingCount = false;
        return true;
    }

    int m_depth = 0;
    bool m_topLevelIsObject = false;
    bool m_expectingCount = false;
};

} // namespace

std::optional<PlistValue::Dict> readAnswer(std::string_view body)
{
    AnswerHandler handler;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(body.data(), body.size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(stream);
    const bool parsed = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(input, handler).IsError();
    if (handler.tooDeep)
        return std::nullopt;
    PlistValue::Dict answer;
    if (parsed && handler.updateCount)
        answer[names::kUpdateCountMember] = *handler.updateCount;
    return answer;
}

int updateCountOf(const PlistValue::Dict& answer)
{
    auto it = answer.find(names::kUpdateCountMember);
    if (it == answer.end())
        return 0;
    std::int64_t count = 0;
    if (const double* real = it->second.real()) {
        if (!std::isfinite(*real))
            return 0;
        const double truncated = std::trunc(*real);
        count = truncated >= 9.2e18 ? std::numeric_limits<std::int64_t>::max()
            : truncated <= -9.2e18  ? std::numeric_limits<std::int64_t>::min()
                                    : static_cast<std::int64_t>(truncated);
    } else
        count = settings::integerValue(&it->second).value_or(0);
    return static_cast<int>(std::clamp<std::int64_t>(count, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace tw
