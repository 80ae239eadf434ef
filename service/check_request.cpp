#include "service/check_request.h"

#include "service/gzip_stream.h"
#include "shared/digest.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <optional>
#include <unordered_map>

namespace tw::service {

namespace {

constexpr unsigned kFirstPackageMember = 4;
// Root object, the repository list, one repository pair: nothing legitimate nests deeper.
constexpr int kMaxDepth = 3;

std::optional<unsigned long> decimal(std::string_view text)
{
    unsigned long value = 0;
    if (text.empty() || text.size() > 9 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Builds the request from the parser's events, refusing anything out of shape as soon as it shows.
class RequestBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RequestBuilder> {
public:
    bool StartObject()
    {
        if (++m_depth > kMaxDepth)
            return false;
        if (m_depth == 1 || m_ignoring)
            return true;
        if (m_depth == 2 && m_member == Member::Package) {
            m_package = {};
            m_packageField = PackageField::Other;
            return true;
        }
        return false;
    }

    bool EndObject(rapidjson::SizeType)
    {
        if (m_depth == 2 && m_member == Member::Package && !m_ignoring) {
            if (!m_hasBundle || !m_hasVersion)
                return false;
            m_packages.emplace(m_packageNumber, std::move(m_package));
        }
        return close();
    }

    bool StartArray()
    {
        if (++m_depth > kMaxDepth)
            return false;
        if (m_ignoring)
            return true;
        if (m_depth == 2 && m_member == Member::Repositories)
            return true;
        if (m_depth == 3 && m_member == Member::Repositories) {
            m_pair.clear();
            return true;
        }
        return false;
    }

    bool EndArray(rapidjson::SizeType)
    {
        if (m_depth == 3 && m_member == Member::Repositories && !m_ignoring) {
            if (m_pair.size() != 2)
                return false;
            m_request.repositories.emplace_back(std::move(m_pair[0]), std::move(m_pair[1]));
        }
        return close();
    }

    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view name(text, length);
        if (m_depth == 1)
            return beginMember(name);
        if (m_depth == 2 && m_member == Member::Package && !m_ignoring) {
            m_packageField = name == "bundle" ? PackageField::Bundle : name == "version" ? PackageField::Version : PackageField::Other;
            if ((m_packageField == PackageField::Bundle && m_hasBundle) || (m_packageField == PackageField::Version && m_hasVersion))
                return false;
        }
        return true;
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view value(text, length);
        if (m_ignoring)
            return true;
        if (m_depth == 1) {
            switch (m_member) {
            case Member::ClientIdentifier:
                m_request.clientIdentifier.assign(value);
                break;
            case Member::Count:
                m_count = decimal(value);
                if (!m_count)
                    return false;
                break;
            case Member::HelpImprove:
                m_request.helpImprove = value == "TRUE";
                break;
            default:
                return false;
            }
            return true;
        }
        if (m_depth == 2 && m_member == Member::Package) {
            if (m_packageField == PackageField::Bundle)
                m_package.bundle.assign(value), m_hasBundle = true;
            else if (m_packageField == PackageField::Version)
                m_package.version.assign(value), m_hasVersion = true;
            return true;
        }
        if (m_depth == 3 && m_member == Member::Repositories && m_pair.size() < 2) {
            m_pair.emplace_back(value);
            return true;
        }
        return false;
    }

    // Numbers, Booleans and null belong nowhere in a request but in members that are ignored.
    bool Default()
    {
        if (m_ignoring)
            return true;
        if (m_depth == 2 && m_member == Member::Package)
            return m_packageField == PackageField::Other;
        return false;
    }

    // The request, once the whole text has been read: all members there, and the packages numbered
    // from 4 with no gap up to the count.
    std::optional<CheckRequest> finish()
    {
        if (m_seen != 0b1111 || !m_count || m_packages.size() != *m_count)
            return std::nullopt;
        m_request.packages.reserve(m_packages.size());
        for (unsigned long i = 0; i < *m_count; ++i) {
            auto found = m_packages.find(i + kFirstPackageMember);
            if (found == m_packages.end())
                return std::nullopt;
            m_request.packages.push_back(std::move(found->second));
        }
        return std::move(m_request);
    }

private:
    enum class Member { None, ClientIdentifier, Count, Repositories, HelpImprove, Package };
    enum class PackageField { Bundle, Version, Other };

    bool beginMember(std::string_view name)
    {
        m_ignoring = false;
        m_member = Member::None;
        const auto number = decimal(name);
        if (!number) {
            m_ignoring = true; // a member this service does not know
            return true;
        }
        if (*number < kFirstPackageMember) {
            const unsigned bit = 1u << *number;
            if (m_seen & bit)
                return false;
            m_seen |= bit;
            static constexpr Member kFixed[] = { Member::ClientIdentifier, Member::Count, Member::Repositories, Member::HelpImprove };
            m_member = kFixed[*number];
            return true;
        }
        if (m_packages.count(*number))
            return false;
        m_member = Member::Package;
        m_packageNumber = *number;
        m_hasBundle = m_hasVersion = false;
        return true;
    }

    bool close()
    {
        if (m_depth == 2 && !m_ignoring)
            m_member = Member::None;
        --m_depth;
        return true;
    }

    int m_depth { 0 };
    Member m_member { Member::None };
    bool m_ignoring { false };
    unsigned m_seen { 0 };
    std::optional<unsigned long> m_count;
    CheckRequest m_request;
    std::vector<std::string> m_pair;
    std::unordered_map<unsigned long, SentPackage> m_packages;
    unsigned long m_packageNumber { 0 };
    SentPackage m_package;
    PackageField m_packageField { PackageField::Other };
    bool m_hasBundle { false };
    bool m_hasVersion { false };
};

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        if (upper(a[i]) != upper(b[i]))
            return false;
    }
    return true;
}

} // namespace

std::string requestKey(const RequestKeySalts& salts, std::string_view clientIdentifier)
{
    std::string text = salts.first;
    text.append(clientIdentifier);
    text.append(salts.second);
    return tw::MD5String(text);
}

RequestReading readCheckRequest(std::string_view body, std::string_view key, const RequestKeySalts& salts, std::size_t maxJsonBytes)
{
    RequestReading reading;
    GunzipFailure failure = GunzipFailure::None;
    auto json = gunzip(body, maxJsonBytes, &failure);
    if (!json) {
        reading.fault = failure == GunzipFailure::TooLarge ? RequestFault::TooLarge : RequestFault::NotGzip;
        return reading;
    }

    RequestBuilder builder;
    rapidjson::Reader reader;
    // A memory stream knows where the text ends; a string stream would let the UTF-8 check read on
    // past the terminating zero after a cut-off multi-byte sequence.
    rapidjson::MemoryStream memory(json->data(), json->size());
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> stream(memory);
    const auto result = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, builder);
    if (result.IsError()) {
        const bool refusedByShape = result.Code() == rapidjson::kParseErrorTermination;
        reading.fault = refusedByShape ? RequestFault::WrongShape : RequestFault::NotJson;
        return reading;
    }
    // A zero byte ends the reader's text early; whatever follows it is not JSON.
    if (stream.Tell() != json->size()) {
        reading.fault = RequestFault::NotJson;
        return reading;
    }
    auto request = builder.finish();
    if (!request) {
        reading.fault = RequestFault::WrongShape;
        return reading;
    }
    if (!equalIgnoringCase(key, requestKey(salts, request->clientIdentifier)))
        reading.fault = RequestFault::WrongKey;
    reading.request = std::move(*request);
    return reading;
}

} // namespace tw::service
