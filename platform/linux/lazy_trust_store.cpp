#include "platform/linux/lazy_trust_store.h"

#include "platform/linux/linux_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

namespace {

using Bytes = std::basic_string_view<unsigned char>;

struct BundleState {
    std::string devicePath;
    std::size_t maxBytes = 0;
    bool loadedWhole = false;
};

// One DER element: its tag, its contents, and the whole element with its header.
struct Element {
    unsigned char tag = 0;
    Bytes contents;
    Bytes whole;
};

// Takes the next element off the front of `rest`; definite lengths only.
std::optional<Element> takeElement(Bytes& rest)
{
    if (rest.size() < 2)
        return std::nullopt;
    std::size_t at = 2;
    std::size_t length = rest[1];
    if (length & 0x80) {
        const std::size_t count = length & 0x7f;
        if (count == 0 || count > 4 || rest.size() < 2 + count)
            return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = length << 8 | rest[at++];
    }
    if (rest.size() - at < length)
        return std::nullopt;
    Element element { rest[0], rest.substr(at, length), rest.substr(0, at + length) };
    rest.remove_prefix(at + length);
    return element;
}

// The subject name of a certificate, as encoded in it.
std::optional<Bytes> subjectOf(Bytes certificate)
{
    auto outer = takeElement(certificate);
    if (!outer || outer->tag != 0x30)
        return std::nullopt;
    auto signedPart = takeElement(outer->contents);
    if (!signedPart || signedPart->tag != 0x30)
        return std::nullopt;
    Bytes fields = signedPart->contents;
    // [0] version (optional), serial number, signature algorithm, issuer, validity, subject.
    const unsigned char tags[] = { 0x02, 0x30, 0x30, 0x30 };
    if (!fields.empty() && fields[0] == 0xa0 && !takeElement(fields))
        return std::nullopt;
    for (unsigned char tag : tags) {
        auto field = takeElement(fields);
        if (!field || field->tag != tag)
            return std::nullopt;
    }
    auto subject = takeElement(fields);
    if (!subject)
        return std::nullopt;
    return subject->whole;
}

// A digest of a name that two names OpenSSL takes as the same always share: per relative name, its
// attributes' types with the printable ASCII of their values in lower case, in sorted order. OpenSSL
// compares names in a canonical form (values in UTF-8, ASCII lower-cased, runs of white space made
// one), which keeps exactly these characters. Nothing for a value in another string type (BMP,
// universal) or a structure this does not read: only OpenSSL can compare those.
std::optional<std::string> nameDigest(Bytes name)
{
    auto sequence = takeElement(name);
    if (!sequence || sequence->tag != 0x30)
        return std::nullopt;
    std::string digest;
    Bytes relativeNames = sequence->contents;
    while (!relativeNames.empty()) {
        auto set = takeElement(relativeNames);
        if (!set || set->tag != 0x31)
            return std::nullopt;
        std::vector<std::string> attributes;
        for (Bytes rest = set->contents; !rest.empty();) {
            auto attribute = takeElement(rest);
            if (!attribute || attribute->tag != 0x30)
                return std::nullopt;
            auto type = takeElement(attribute->contents);
            auto value = takeElement(attribute->contents);
            if (!type || type->tag != 0x06 || !value || !attribute->contents.empty())
                return std::nullopt;
            switch (value->tag) {
            case 0x0c: // UTF8String
            case 0x13: // PrintableString
            case 0x14: // T61String, read as Latin-1
            case 0x16: // IA5String
            case 0x1a: // VisibleString
                break;
            default:
                return std::nullopt;
            }
            std::string entry(reinterpret_cast<const char*>(type->whole.data()), type->whole.size());
            for (unsigned char c : value->contents) {
                if (c > 0x20 && c < 0x7f)
                    entry.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
            }
            attributes.push_back(std::to_string(entry.size()) + ":" + entry);
        }
        std::sort(attributes.begin(), attributes.end());
        digest += std::to_string(attributes.size()) + "{";
        for (const auto& attribute : attributes)
            digest += attribute;
        digest += "}";
    }
    return digest;
}

// Each character's value in base64, or what else it is.
constexpr signed char kOther = -1;
constexpr signed char kPad = -2;
constexpr signed char kLineBreak = -3;
constexpr std::array<signed char, 256> kBase64 = [] {
    std::array<signed char, 256> table {};
    table.fill(kOther);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    table['='] = kPad;
    table['\n'] = kLineBreak;
    table['\r'] = kLineBreak;
    return table;
}();

// The certificate blocks of a PEM bundle in order, decoded, read from the file in pieces through
// one small buffer. It stops at the first thing it does not read itself (any other block, a PEM
// header, anything but base64 in a block), and says so.
class PemCertificates {
public:
    explicit PemCertificates(FileReading& file)
        : m_file(file)
    {
    }

    // The next certificate; withTrustSettings for OpenSSL's "TRUSTED CERTIFICATE" (the certificate
    // followed by its trust settings). False at the end of the bundle, when unusual() or unreadable().
    bool next(std::vector<unsigned char>& der, bool& withTrustSettings)
    {
        while (!m_unusual && !m_unreadable && (!rest().empty() || fill())) {
            const std::string_view line = nextLine();
            if (line.substr(0, 5) != "-----")
                continue; // text between blocks
            constexpr std::string_view kBegin = "-----BEGIN ";
            constexpr std::string_view kTail = "-----";
            if (line.substr(0, kBegin.size()) != kBegin || line.size() < kBegin.size() + kTail.size()
                || line.substr(line.size() - kTail.size()) != kTail)
                return stop();
            const std::string label(line.substr(kBegin.size(), line.size() - kBegin.size() - kTail.size()));
            withTrustSettings = label == "TRUSTED CERTIFICATE";
            if (label != "CERTIFICATE" && label != "X509 CERTIFICATE" && !withTrustSettings)
                return stop();
            return decodeBlock(label, der);
        }
        return false;
    }

    bool unusual() const { return m_unusual; }
    // A read failed, or the file grew past its limit.
    bool unreadable() const { return m_unreadable; }

private:
    static constexpr std::size_t kPiece = 16 * 1024;

    std::string_view rest() const { return std::string_view(m_buffer).substr(m_start); }

    bool stop()
    {
        m_unusual = true;
        return false;
    }

    // Appends the next piece of the file behind what is left; false at its end or on a failure.
    bool fill()
    {
        m_buffer.erase(0, m_start);
        m_start = 0;
        const std::size_t kept = m_buffer.size();
        m_buffer.resize(kept + kPiece);
        const std::optional<std::size_t> got = m_file.read(m_buffer.data() + kept, kPiece);
        m_buffer.resize(kept + got.value_or(0));
        m_unreadable = m_unreadable || !got;
        return got.value_or(0) > 0;
    }

    // Where `text` first occurs in what is left from `from` on, reading on as needed; npos when not
    // before the end of the file. Positions count from the start of what is left.
    std::size_t find(std::string_view text, std::size_t from)
    {
        while (true) {
            const std::size_t found = rest().find(text, from);
            if (found != std::string_view::npos)
                return found;
            from = std::max(from, rest().size() >= text.size() ? rest().size() - text.size() + 1 : 0);
            if (!fill())
                return std::string_view::npos;
        }
    }

    // A line without its line break and trailing white space. The view lasts until the next read.
    std::string_view nextLine()
    {
        const std::size_t lineBreak = find("\n", 0); // before rest(): it may read on
        const std::size_t end = std::min(lineBreak, rest().size());
        std::string_view line = rest().substr(0, end);
        m_start += std::min(end + 1, rest().size());
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        return line;
    }

    // The body up to the END line: base64 lines, padding only at the very end.
    bool decodeBlock(const std::string& label, std::vector<unsigned char>& der)
    {
        const std::size_t endLine = rest().substr(0, 5) == "-----" ? 0 : find("\n-----", 0);
        if (endLine == std::string_view::npos)
            return stop();
        find("\n", endLine + 1); // the END line whole in the buffer
        if (!decode(rest().substr(0, endLine), der))
            return stop();
        m_start += endLine == 0 ? 0 : endLine + 1;
        const std::string_view end = nextLine();
        if (end.substr(0, 9) != "-----END " || end.substr(9, label.size()) != label || end.substr(9 + label.size()) != "-----")
            return stop();
        return true;
    }

    static bool decode(std::string_view body, std::vector<unsigned char>& der)
    {
        der.resize(body.size() / 4 * 3 + 3);
        unsigned char* out = der.data();
        unsigned group = 0;
        int count = 0;
        int padding = 0;
        bool lineEmpty = true;
        const auto* const end = reinterpret_cast<const unsigned char*>(body.data() + body.size());
        for (const auto* at = reinterpret_cast<const unsigned char*>(body.data()); at != end; ++at) {
            // Every block of every certificate in the bundle is decoded on each look-up: four
            // plain characters at a group's start, the usual case, go in one step.
            if (count == 0 && padding == 0 && end - at >= 4) {
                const int v0 = kBase64[at[0]], v1 = kBase64[at[1]], v2 = kBase64[at[2]], v3 = kBase64[at[3]];
                if ((v0 | v1 | v2 | v3) >= 0) {
                    const unsigned quad = static_cast<unsigned>(v0 << 18 | v1 << 12 | v2 << 6 | v3);
                    *out++ = static_cast<unsigned char>(quad >> 16);
                    *out++ = static_cast<unsigned char>(quad >> 8);
                    *out++ = static_cast<unsigned char>(quad);
                    lineEmpty = false;
                    at += 3;
                    continue;
                }
            }
            const unsigned char c = *at;
            const signed char value = kBase64[c];
            if (value == kLineBreak) {
                if (c == '\n' && std::exchange(lineEmpty, true))
                    return false;
                continue;
            }
            lineEmpty = false;
            if (value == kPad && count >= 2 - padding && padding < 2)
                ++padding;
            else if (value < 0 || padding > 0)
                return false;
            group = group << 6 | static_cast<unsigned>(value < 0 ? 0 : value);
            if (++count == 4) {
                *out++ = static_cast<unsigned char>(group >> 16);
                *out++ = static_cast<unsigned char>(group >> 8);
                *out++ = static_cast<unsigned char>(group);
                group = 0;
                count = 0;
            }
        }
        if (count != 0 || out == der.data())
            return false;
        der.resize(static_cast<std::size_t>(out - der.data()) - static_cast<std::size_t>(padding));
        return true;
    }

    FileReading& m_file;
    std::string m_buffer;
    std::size_t m_start = 0; // where what is left begins in m_buffer
    bool m_unusual = false;
    bool m_unreadable = false;
};

// What loading the bundle as a CA file adds: every certificate and revocation list in it, or
// nothing when any block does not parse or the file cannot be read.
void addWholeBundle(X509_STORE* store, const BundleState& bundle)
{
    const std::optional<std::string> read = LinuxFiles().readRegular(bundle.devicePath, bundle.maxBytes);
    if (!read || read->size() > INT_MAX)
        return;
    const std::string& pem = *read;
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!in)
        return;
    static char noPassphrase[] = "";
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(in, nullptr, nullptr, noPassphrase);
    BIO_free(in);
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509)
            X509_STORE_add_cert(store, info->x509);
        if (info->crl)
            X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
}

// Gives the verifier one stored certificate with the subject. The verifier takes its own reference
// to what a lookup hands out, so this hands out the store's without one.
int handOut(X509_STORE* store, const X509_NAME* name, X509_OBJECT* result)
{
    if (!X509_STORE_lock(store))
        return 0;
    X509_OBJECT* stored = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
    X509* certificate = stored ? X509_OBJECT_get0_X509(stored) : nullptr;
    const int found = certificate && X509_OBJECT_set1_X509(result, certificate);
    if (found)
        X509_free(certificate);
    X509_STORE_unlock(store);
    return found;
}

using CertificatePointer = std::unique_ptr<X509, decltype(&X509_free)>;

// What a look-up by subject found in the bundle.
struct Found {
    std::vector<CertificatePointer> certificates;
    bool needsOpenSSLsReader = false; // something in the bundle this reader does not take apart
};

// The bundle's certificates with the subject; nullopt when the bundle cannot be read.
std::optional<Found> certificatesWithSubject(const BundleState& bundle, const X509_NAME* wanted)
{
    Found found;
    std::unique_ptr<FileReading> file = LinuxFiles().openRegular(bundle.devicePath, bundle.maxBytes);
    if (!file)
        return std::nullopt;
    const unsigned char* wantedBytes = nullptr;
    std::size_t wantedLength = 0;
    if (!X509_NAME_get0_der(wanted, &wantedBytes, &wantedLength))
        return std::nullopt;
    const Bytes wantedDer(wantedBytes, wantedLength);
    const std::optional<std::string> wantedDigest = nameDigest(wantedDer);

    auto needsOpenSSLsReader = [] { return std::optional<Found>(Found { {}, true }); };
    PemCertificates blocks(*file);
    std::vector<unsigned char> der;
    bool withTrustSettings = false;
    while (blocks.next(der, withTrustSettings)) {
        const std::optional<Bytes> subject = subjectOf(Bytes(der.data(), der.size()));
        if (!subject)
            return needsOpenSSLsReader();
        if (*subject != wantedDer) {
            const std::optional<std::string> digest = wantedDigest ? nameDigest(*subject) : std::nullopt;
            if (digest && *digest != *wantedDigest)
                continue;
            const unsigned char* at = subject->data();
            std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
                d2i_X509_NAME(nullptr, &at, static_cast<long>(subject->size())), X509_NAME_free);
            if (!name)
                return needsOpenSSLsReader();
            if (X509_NAME_cmp(name.get(), wanted) != 0)
                continue;
        }
        const unsigned char* at = der.data();
        const long length = static_cast<long>(der.size());
        CertificatePointer certificate(
            withTrustSettings ? d2i_X509_AUX(nullptr, &at, length) : d2i_X509(nullptr, &at, length), X509_free);
        if (!certificate)
            return needsOpenSSLsReader();
        found.certificates.push_back(std::move(certificate));
    }
    if (blocks.unreadable())
        return std::nullopt;
    if (blocks.unusual())
        return needsOpenSSLsReader();
    return found;
}

int lookUpSubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* result)
{
    auto* bundle = static_cast<BundleState*>(X509_LOOKUP_get_method_data(lookup));
    X509_STORE* store = X509_LOOKUP_get_store(lookup);
    // Once the whole bundle is in the store, the store answers alone.
    if (type != X509_LU_X509 || !bundle || !store || bundle->loadedWhole)
        return 0;
    // What fails to parse here must not read as the handshake's error.
    ERR_set_mark();
    int handedOut = 0;
    try {
        const std::optional<Found> found = certificatesWithSubject(*bundle, name);
        if (found && found->needsOpenSSLsReader) {
            addWholeBundle(store, *bundle);
            bundle->loadedWhole = true;
        } else if (found) {
            for (const auto& certificate : found->certificates)
                X509_STORE_add_cert(store, certificate.get());
        }
        handedOut = handOut(store, name, result);
    } catch (...) {
        handedOut = 0;
    }
    ERR_pop_to_mark();
    return handedOut;
}

void freeBundleState(X509_LOOKUP* lookup)
{
    delete static_cast<BundleState*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, nullptr);
}

X509_LOOKUP_METHOD* lazyLookupMethod()
{
    static X509_LOOKUP_METHOD* const method = [] {
        X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("trust store read by subject");
        if (made && !(X509_LOOKUP_meth_set_get_by_subject(made, lookUpSubject) && X509_LOOKUP_meth_set_free(made, freeBundleState))) {
            X509_LOOKUP_meth_free(made);
            made = nullptr;
        }
        return made;
    }();
    return method;
}

} // namespace

bool addLazyTrustStore(X509_STORE* store, const std::string& devicePath, std::size_t maxBytes)
{
    X509_LOOKUP_METHOD* method = lazyLookupMethod();
    if (!store || !method)
        return false;
    auto* state = new (std::nothrow) BundleState { devicePath, maxBytes };
    X509_LOOKUP* lookup = state ? X509_STORE_add_lookup(store, method) : nullptr;
    if (!lookup) {
        delete state;
        return false;
    }
    // A store given this lookup before gets the new bundle in place of the old.
    delete static_cast<BundleState*>(X509_LOOKUP_get_method_data(lookup));
    X509_LOOKUP_set_method_data(lookup, state);
    return true;
}

} // namespace tw
