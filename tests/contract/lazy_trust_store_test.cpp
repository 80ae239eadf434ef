// The trust store read issuer by issuer trusts exactly what OpenSSL trusts with the same bundle
// loaded whole as a CA file (as the transport loads a store it does not read by subject), and parses only the issuer's certificates.
#include "contract/certificate_maker.h"
#include "contract/stand_in_process.h"
#include "platform/linux/lazy_trust_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace tw {
namespace {

using test::Certificate;
using test::commonName;
using test::Key;
using test::makeCertificate;
using test::pemOf;

// "Tidewatch Test CA" as UCS-2, the way a BMPString holds it.
std::string bmp(const std::string& ascii)
{
    std::string wide;
    for (char c : ascii) {
        wide.push_back('\0');
        wide.push_back(c);
    }
    return wide;
}

class LazyTrustStoreTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_key = test::newKey().release();
        s_issuer = makeCertificate(commonName("Tidewatch Test CA").get(), s_key, true).release();
        s_leaf = makeCertificate(commonName("127.0.0.1").get(), test::newKey().get(), false, s_issuer, s_key).release();
        s_others = new std::string(test::otherAuthorities(140));
        ASSERT_TRUE(s_key && s_issuer && s_leaf);
    }
    static void TearDownTestSuite()
    {
        X509_free(s_leaf);
        X509_free(s_issuer);
        EVP_PKEY_free(s_key);
        delete s_others;
    }

    // The bundle is the device's file /bundle.crt.
    void SetUp() override
    {
        if (const char* root = std::getenv("TIDEWATCH_DEVICE_ROOT"))
            m_savedRoot = root;
        ::setenv("TIDEWATCH_DEVICE_ROOT", m_directory.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (m_savedRoot)
            ::setenv("TIDEWATCH_DEVICE_ROOT", m_savedRoot->c_str(), 1);
        else
            ::unsetenv("TIDEWATCH_DEVICE_ROOT");
    }

    // Verifies the leaf as the transport has OpenSSL verify a server: trusted issuers first, partial chains.
    static bool verifies(X509_STORE* store)
    {
        X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(), X509_STORE_CTX_free);
        return context && X509_STORE_CTX_init(context.get(), store, s_leaf, nullptr) == 1
            && X509_STORE_CTX_set_default(context.get(), "ssl_server") == 1 && X509_verify_cert(context.get()) == 1;
    }

    static EVP_PKEY* s_key;
    static X509* s_issuer;
    static X509* s_leaf;
    static std::string* s_others;
    test::TemporaryDirectory m_directory;
    std::optional<std::string> m_savedRoot;
};

EVP_PKEY* LazyTrustStoreTest::s_key = nullptr;
X509* LazyTrustStoreTest::s_issuer = nullptr;
X509* LazyTrustStoreTest::s_leaf = nullptr;
std::string* LazyTrustStoreTest::s_others = nullptr;

struct Bundle {
    const char* name;
    std::function<std::string(X509* issuer, EVP_PKEY* key, const std::string& others)> make;
    bool verifies;
    int held; // certificates in the store read by subject, after the verification
};

void PrintTo(const Bundle& bundle, std::ostream* out)
{
    *out << bundle.name;
}

// The issuer again under its key, its name spelled another way.
std::string renamedIssuer(EVP_PKEY* key, const test::Name& name)
{
    return pemOf(makeCertificate(name.get(), key, true).get());
}

// The issuer as OpenSSL's "TRUSTED CERTIFICATE", rejected for server authentication.
std::string rejectedForServers(X509* issuer)
{
    Certificate copy(X509_dup(issuer));
    X509_add1_reject_object(copy.get(), OBJ_nid2obj(NID_server_auth));
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509_AUX(out.get(), copy.get());
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

class LazyTrustStoreBundleTest : public LazyTrustStoreTest, public testing::WithParamInterface<Bundle> { };

TEST_P(LazyTrustStoreBundleTest, TrustsWhatTheWholeBundleTrusts)
{
    const std::string pem = GetParam().make(s_issuer, s_key, *s_others);
    const std::string file = m_directory.path() + "/bundle.crt";
    ASSERT_TRUE(test::writeFile(file, pem));

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> whole(X509_STORE_new(), X509_STORE_free);
    X509_STORE_load_file(whole.get(), file.c_str());
    EXPECT_EQ(verifies(whole.get()), GetParam().verifies) << "the bundle loaded whole";

    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> lazy(X509_STORE_new(), X509_STORE_free);
    ASSERT_TRUE(addLazyTrustStore(lazy.get(), "/bundle.crt", 1024 * 1024));
    EXPECT_EQ(verifies(lazy.get()), GetParam().verifies) << "the bundle read by subject";
    EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(lazy.get())), GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(Bundles, LazyTrustStoreBundleTest,
    testing::Values(
        Bundle { "IssuerAmongMany", [](X509* issuer, EVP_PKEY*, const std::string& others) {
                    const std::size_t middle = others.find("-----BEGIN", others.size() / 2);
                    return others.substr(0, middle) + pemOf(issuer) + others.substr(middle); }, true, 1 },
        Bundle { "WithoutTheIssuer", [](X509*, EVP_PKEY*, const std::string& others) { return others; }, false, 0 },
        Bundle { "DecoyOfTheIssuersNameFirst", [](X509* issuer, EVP_PKEY*, const std::string& others) {
                    Key decoyKey = test::newKey();
                    return pemOf(makeCertificate(X509_get_subject_name(issuer), decoyKey.get(), true).get()) + others + pemOf(issuer); }, true, 2 },
        // OpenSSL compares names case-blind, with runs of spaces as one, across string types.
        Bundle { "IssuerNamedInAnotherCaseAndType", [](X509*, EVP_PKEY* key, const std::string& others) {
                    return others + renamedIssuer(key, commonName("  tidewatch   TEST ca", V_ASN1_PRINTABLESTRING)); }, true, 1 },
        Bundle { "IssuerNamedInBmpString", [](X509*, EVP_PKEY* key, const std::string& others) {
                    return others + renamedIssuer(key, commonName(bmp("Tidewatch Test CA"), V_ASN1_BMPSTRING)); }, true, 1 },
        Bundle { "IssuerRejectedForServers", [](X509* issuer, EVP_PKEY*, const std::string& others) {
                    return others + rejectedForServers(issuer); }, false, 1 },
        Bundle { "BlockOfAnotherKindBesideTheIssuer", [](X509* issuer, EVP_PKEY*, const std::string& others) {
                    return "-----BEGIN NOTE-----\nAAAA\n-----END NOTE-----\n" + others + pemOf(issuer); }, true, 141 },
        // Anything this reader does not take apart itself has OpenSSL read the whole bundle; a broken
        // block spoils the whole file for it, the issuer with it.
        Bundle { "BrokenBlockBesideTheIssuer", [](X509* issuer, EVP_PKEY*, const std::string& others) {
                    return others + "-----BEGIN CERTIFICATE-----\nMIIB!!!!\n-----END CERTIFICATE-----\n" + pemOf(issuer); }, false, 0 }),
    [](const testing::TestParamInfo<Bundle>& info) { return std::string(info.param.name); });

// The issuer's block laid out otherwise: lines of any length (groups of four that span line ends,
// one line for the whole block), other line ends, and text that is not base64 at all. Each bundle
// trusts what OpenSSL trusts with it loaded whole; the layouts this reader takes apart itself still
// have it parse the issuer alone.
TEST_F(LazyTrustStoreTest, ReadsTheIssuersBlockHoweverItIsLaidOut)
{
    const std::string pem = pemOf(s_issuer);
    std::string base64;
    for (std::size_t at = pem.find('\n') + 1; at < pem.find("-----END"); ++at) {
        if (pem[at] != '\n')
            base64.push_back(pem[at]);
    }
    auto block = [](const std::string& body, std::size_t lineLength, const std::string& lineEnd) {
        std::string out = "-----BEGIN CERTIFICATE-----" + lineEnd;
        for (std::size_t at = 0; at < body.size(); at += lineLength)
            out += body.substr(at, lineLength) + lineEnd;
        return out + "-----END CERTIFICATE-----" + lineEnd;
    };
    auto spliced = [&base64](std::size_t at, const std::string& text) { return base64.substr(0, at) + text + base64.substr(at); };
    struct Layout {
        const char* name;
        std::string block;
        bool readHere; // taken apart by this reader, not handed to OpenSSL's
    };
    const Layout layouts[] = {
        { "lines of 64", block(base64, 64, "\n"), true },
        { "lines of 63", block(base64, 63, "\n"), true },
        { "lines of 1", block(base64, 1, "\n"), true },
        { "lines of 6, CR LF", block(base64, 6, "\r\n"), true },
        { "one line", block(base64, base64.size(), "\n"), true },
        { "a blank line inside", block(spliced(128, "\n"), 64, "\n"), false },
        { "a space inside", block(spliced(130, " "), 64, "\n"), false },
        { "padding inside", block(spliced(132, "="), 64, "\n"), false },
        { "a character not of base64", block(spliced(133, "*"), 64, "\n"), false },
        { "a group cut short", block(base64.substr(0, 200) + base64.substr(201), 64, "\n"), false },
    };
    const std::string file = m_directory.path() + "/bundle.crt";
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        ASSERT_TRUE(test::writeFile(file, *s_others + layout.block));
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> whole(X509_STORE_new(), X509_STORE_free);
        X509_STORE_load_file(whole.get(), file.c_str());
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> lazy(X509_STORE_new(), X509_STORE_free);
        ASSERT_TRUE(addLazyTrustStore(lazy.get(), "/bundle.crt", 1024 * 1024));
        const bool trusted = verifies(whole.get());
        EXPECT_EQ(verifies(lazy.get()), trusted);
        if (layout.readHere) {
            EXPECT_TRUE(trusted);
            EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(lazy.get())), 1);
        }
    }
}

// The bundle is read in pieces: wherever their ends fall (inside a block's first or last line, or
// the text between blocks), the issuer alone is parsed.
TEST_F(LazyTrustStoreTest, ReadsTheIssuerWhereverThePiecesOfTheBundleEnd)
{
    const std::size_t middle = s_others->find("-----BEGIN", s_others->size() / 2);
    const std::string bundle = s_others->substr(0, middle) + pemOf(s_issuer) + s_others->substr(middle);
    // Shifts by less than the lines between blocks, over more than a block.
    for (std::size_t shift = 0; shift < 1200; shift += 11) {
        ASSERT_TRUE(test::writeFile(m_directory.path() + "/bundle.crt", std::string(shift, '#') + "\n" + bundle));
        std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
        ASSERT_TRUE(addLazyTrustStore(store.get(), "/bundle.crt", 1024 * 1024));
        EXPECT_TRUE(verifies(store.get())) << shift;
        EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get())), 1) << shift;
    }
}

} // namespace
} // namespace tw
