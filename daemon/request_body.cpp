#include "daemon/request_body.h"

#include <rapidjson/writer.h>

#include <array>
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
    void appendQuoted(std::string_view text)
    {
        m_text.push_back('"');
        m_text.append(text);
        m_text.push_back('"');
    }

private:
    std::string& m_text;
};

using Writer = rapidjson::Writer<TextOutput, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
    rapidjson::kWriteValidateEncodingFlag>;

// Text that JSON holds between quotes as it is: printable ASCII other than the quote and the
// backslash. Identifiers and versions are, and copying them whole spares the writer's checking
// and escaping byte by byte.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain {};
    for (unsigned byte = 0x20; byte < 0x80; ++byte)
        plain[byte] = byte != '"' && byte != '\\';
    return plain;
}();

bool isPlain(std::string_view text)
{
    for (const char c : text) {
        if (!kPlainBytes[static_cast<unsigned char>(c)])
            return false;
    }
    return true;
}

// A name or a string value; the writer places the separator before it either way.
bool writeText(Writer& writer, TextOutput& output, std::string_view text, bool isKey)
{
    if (!isPlain(text)) {
        const auto length = static_cast<rapidjson::SizeType>(text.size());
        return isKey ? writer.Key(text.data(), length) : writer.String(text.data(), length);
    }
    if (!writer.RawValue("", 0, rapidjson::kStringType))
        return false;
    output.appendQuoted(text);
    return true;
}

bool writeKey(Writer& writer, TextOutput& output, std::string_view key)
{
    return writeText(writer, output, key, true);
}

bool writeString(Writer& writer, TextOutput& output, std::string_view text)
{
    return writeText(writer, output, text, false);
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
    ok = ok && writeKey(writer, output, "0") && writeString(writer, output, clientIdentifier);
    ok = ok && writeKey(writer, output, "1") && writeString(writer, output, std::to_string(packages.size()));
    ok = ok && writeKey(writer, output, "2") && writer.StartArray();
    for (const auto& repository : repositories) {
        ok = ok && writer.StartArray() && writeString(writer, output, repository.url) && writeString(writer, output, repository.releaseAddress)
            && writer.EndArray();
    }
    ok = ok && writer.EndArray();
    ok = ok && writeKey(writer, output, "3") && writeString(writer, output, helpImprove ? "TRUE" : "FALSE");
    for (std::size_t i = 0; ok && i < packages.size(); ++i) {
        ok = writeKey(writer, output, std::to_string(i + 4)) && writer.StartObject() && writeKey(writer, output, "bundle")
            && writeString(writer, output, packages[i].identifier) && writeKey(writer, output, "version")
            && writeString(writer, output, packages[i].version) && writer.EndObject();
    }
    ok = ok && writer.EndObject();
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace tw
