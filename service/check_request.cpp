#include "service/check_request.h"

#include "service/gzip_stream.h"
#include "shared/digest.h"

#include <rapidjson/reader.h>

#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>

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
    explicit RequestBuilder(const RequestCaps& caps)
        : m_caps(caps)
    {
    }

    // The request went beyond the caps (rather than out of shape).
    bool tooLarge() const { return m_tooLarge; }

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
            const std::size_t slot = m_packageNumber - kFirstPackageMember;
            if (slot >= m_packages.size()) {
                m_packages.resize(slot + 1);
                m_present.resize(slot + 1);
            }
            m_packages[slot] = std::move(m_package);
            m_present[slot] = true;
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
            if (m_request.repositories.size() >= m_caps.maxRepositories)
                return refuseAsTooLarge();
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
        // Every text below is kept (the count and the flag are small): within the caps only.
        if (value.size() > m_caps.maxTextBytes - m_textBytes)
            return refuseAsTooLarge();
        m_textBytes += value.size();
        if (m_depth == 1) {
            switch (m_member) {
            case Member::ClientIdentifier:
                m_request.clientIdentifier.assign(value);
                break;
            case Member::Count:
                m_count = decimal(value);
                if (!m_count)
                    return false;
                if (*m_count > m_caps.maxPackages)
                    return refuseAsTooLarge();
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
        for (bool present : m_present) {
            if (!present)
                return std::nullopt;
        }
        m_request.packages = std::move(m_packages);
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
        const std::size_t slot = *number - kFirstPackageMember;
        if (slot >= m_caps.maxPackages)
            return refuseAsTooLarge();
        if (slot < m_present.size() && m_present[slot])
            return false;
        m_member = Member::Package;
        m_packageNumber = *number;
        m_hasBundle = m_hasVersion = false;
        return true;
    }

    bool refuseAsTooLarge()
    {
        m_tooLarge = true;
        return false;
    }

    bool close()
    {
        if (m_depth == 2 && !m_ignoring)
            m_member = Member::None;
        --m_depth;
        return true;
    }

    const RequestCaps& m_caps;
    bool m_tooLarge { false };
    std::size_t m_textBytes { 0 };
    int m_depth { 0 };
    Member m_member { Member::None };
    bool m_ignoring { false };
    unsigned m_seen { 0 };
    std::optional<unsigned long> m_count;
    CheckRequest m_request;
    std::vector<std::string> m_pair;
    std::vector<SentPackage> m_packages; // by member number, from "4"
    std::vector<bool> m_present;
    unsigned long m_packageNumber { 0 };
    SentPackage m_package;
    PackageField m_packageField { PackageField::Other };
    bool m_hasBundle { false };
    bool m_hasVersion { false };
};

// The parser's own stack holds each string while it is read: bounded, so one huge string in the
// request cannot take memory the caps do not count.
struct StringTooLong {};
class BoundedStackAllocator {
public:
    BoundedStackAllocator() = default; // the parser's type asks for one; it is always given its own
    explicit BoundedStackAllocator(std::size_t maxBytes)
        : m_maxBytes(maxBytes)
    {
    }
    void* Malloc(std::size_t size) { return Realloc(nullptr, 0, size); }
    void* Realloc(void* pointer, std::size_t, std::size_t size)
    {
        if (size > m_maxBytes)
            throw StringTooLong {};
        void* grown = std::realloc(pointer, size == 0 ? 1 : size);
        if (!grown)
            throw std::bad_alloc();
        return grown;
    }
    static void Free(void* pointer) { std::free(pointer); }

private:
    std::size_t m_maxBytes { 64 * 1024 };
};

// The JSON text as the parser reads it, inflated from the body a little at a time: the whole text is
// never held. After its end, and at a failure, it reads as zero bytes.
class InflatingStream {
public:
    using Ch = char;

    InflatingStream(const std::function<std::string_view()>& nextBytes, std::size_t maxTextBytes)
        : m_nextBytes(nextBytes)
        , m_inflater(maxTextBytes)
    {
        refill();
    }

    Ch Peek() const { return m_position < m_text.size() ? m_text[m_position] : '\0'; }
    Ch Take()
    {
        const Ch c = Peek();
        if (m_position < m_text.size()) {
            ++m_position;
            ++m_taken;
            if (m_position == m_text.size())
                refill();
        }
        return c;
    }
    std::size_t Tell() const { return m_taken; }
    // Only for parsing in place, which is not done here.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) { }
    void Flush() { }
    std::size_t PutEnd(Ch*) { return 0; }

    // True when text is left after what was read; inflates the rest of the body to tell (without
    // keeping it), so the gzip data is checked whole as well.
    bool textLeft()
    {
        bool left = m_position < m_text.size();
        while (!m_bodyEnded && !m_failed) {
            m_text.clear();
            m_position = 0;
            feedSome();
            left = left || !m_text.empty();
        }
        return left;
    }
    bool gzipFailed() const { return m_failed || !m_inflater.finish(); }
    bool gzipTooLarge() const { return m_inflater.exceededBound(); }

private:
    void refill()
    {
        m_text.clear();
        m_position = 0;
        while (m_text.empty() && !m_bodyEnded && !m_failed)
            feedSome();
    }

    void feedSome()
    {
        // A kibibyte of gzip inflates to a megabyte at most: what one refill can hold.
        const std::string_view piece = m_nextBytes();
        if (piece.empty()) {
            m_bodyEnded = true;
            return;
        }
        m_failed = !m_inflater.feed(piece, [this](std::string_view text) {
            m_text.append(text);
            return true;
        });
    }

    const std::function<std::string_view()>& m_nextBytes;
    bool m_bodyEnded { false };
    GzipInflater m_inflater;
    std::string m_text;
    std::size_t m_position { 0 };
    std::size_t m_taken { 0 };
    bool m_failed { false };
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

RequestReading readCheckRequest(std::string_view body, std::string_view key, const RequestKeySalts& salts, std::size_t maxJsonBytes,
    const RequestCaps& caps)
{
    return readCheckRequest(
        [&body] {
            const std::string_view piece = body.substr(0, kRequestPieceBytes);
            body.remove_prefix(piece.size());
            return piece;
        },
        key, salts, maxJsonBytes, caps);
}

RequestReading readCheckRequest(const std::function<std::string_view()>& nextBytes, std::string_view key, const RequestKeySalts& salts,
    std::size_t maxJsonBytes, const RequestCaps& caps)
{
    RequestReading reading;
    InflatingStream stream(nextBytes, maxJsonBytes);
    RequestBuilder builder(caps);
    BoundedStackAllocator stackAllocator(caps.maxStringBytes);
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, BoundedStackAllocator> reader(&stackAllocator, 256);
    rapidjson::ParseResult result;
    bool stringTooLong = false;
    try {
        result = reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag>(stream, builder);
    } catch (const StringTooLong&) {
        stringTooLong = true;
    }
    // Beyond the caps, the rest is not worth inflating.
    if (stringTooLong || builder.tooLarge()) {
        reading.fault = RequestFault::TooLarge;
        return reading;
    }
    // Whatever the JSON, a body that is not complete gzip or inflates too far is refused as such.
    const bool textLeft = stream.textLeft();
    if (stream.gzipFailed()) {
        reading.fault = stream.gzipTooLarge() ? RequestFault::TooLarge : RequestFault::NotGzip;
        return reading;
    }
    if (result.IsError()) {
        const bool refusedByShape = result.Code() == rapidjson::kParseErrorTermination;
        reading.fault = refusedByShape ? RequestFault::WrongShape : RequestFault::NotJson;
        return reading;
    }
    // A zero byte ends the reader's text early; whatever follows it is not JSON.
    if (textLeft) {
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
