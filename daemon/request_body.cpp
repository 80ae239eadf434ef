#include "daemon/request_body.h"

#include <rapidjson/writer.h>

#include <string_view>

namespace tw {

namespace {
// The writer's output goes straight into the text handed back: no copy of a buffer at the end.
class TextOutput {
public:
    using Ch = char;
    explicit TextOutput(std::string& text)
        : m_text(text)
    {
    }
    void Put(char c) { m_text.push_back(c); }
    void Flush() { }

private:
    std::string& m_text;
};

using Writer = rapidjson::Writer<TextOutput, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
    rapidjson::kWriteValidateEncodingFlag>;

bool writeString(Writer& writer, std::string_view text)
{
    return writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

bool writeKey(Writer& writer, std::string_view key)
{
    return writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}
}

std::optional<std::string> checkRequestJSON(const std::string& clientIdentifier, const std::vector<InstalledPackage>& packages,
    const std::vector<RepositoryPair>& repositories, bool helpImprove)
{
    std::string text;
    text.reserve(64 + packages.size() * 64 + repositories.size() * 128);
    TextOutput output(text);
    Writer writer(output);
    bool ok = writer.StartObject();
    ok = ok && writeKey(writer, "0") && writeString(writer, clientIdentifier);
    ok = ok && writeKey(writer, "1") && writeString(writer, std::to_string(packages.size()));
    ok = ok && writeKey(writer, "2") && writer.StartArray();
    for (const auto& repository : repositories) {
        ok = ok && writer.StartArray() && writeString(writer, repository.url) && writeString(writer, repository.releaseAddress)
            && writer.EndArray();
    }
    ok = ok && writer.EndArray();
    ok = ok && writeKey(writer, "3") && writeString(writer, helpImprove ? "TRUE" : "FALSE");
    for (std::size_t i = 0; ok && i < packages.size(); ++i) {
        ok = writeKey(writer, std::to_string(i + 4)) && writer.StartObject() && writeKey(writer, "bundle")
            && writeString(writer, packages[i].identifier) && writeKey(writer, "version")
            && writeString(writer, packages[i].version) && writer.EndObject();
    }
    ok = ok && writer.EndObject();
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace tw
