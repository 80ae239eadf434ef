// Certificates made in the test process for trust store tests: CA certificates by the hundred, and
// names encoded as a test needs them (string type, case, spacing).
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace tw::test {

struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeName {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;
using Name = std::unique_ptr<X509_NAME, FreeName>;

inline Key newKey()
{
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

// A name of one common name, its value stored as given in the ASN.1 string type (V_ASN1_...).
inline Name commonName(const std::string& bytes, int stringType = V_ASN1_UTF8STRING)
{
    Name name(X509_NAME_new());
    X509_NAME_add_entry_by_NID(name.get(), NID_commonName, stringType,
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), -1, 0);
    return name;
}

// A certificate valid from an hour ago for two days, with key identifiers; a CA one may sign others.
// Self-signed when issuer is null.
inline Certificate makeCertificate(const X509_NAME* subject, EVP_PKEY* key, bool ca, const X509* issuer = nullptr,
    EVP_PKEY* issuerKey = nullptr, const X509_NAME* issuerName = nullptr)
{
    static long serial = 1;
    Certificate certificate(X509_new());
    X509* x = certificate.get();
    X509_set_version(x, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 2 * 24 * 3600);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuerName ? issuerName : issuer ? X509_get_subject_name(issuer) : subject);
    X509_set_pubkey(x, key);
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer ? const_cast<X509*>(issuer) : x, x, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {
        { NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE" },
        { NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature" },
        { NID_subject_key_identifier, "hash" },
        { NID_authority_key_identifier, "keyid:always" },
    };
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(x, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256()))
        return nullptr;
    return certificate;
}

inline std::string pemOf(X509* certificate)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(out.get(), certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Self-signed CA certificates under names no test uses otherwise, all of one key, as PEM.
inline std::string otherAuthorities(int count)
{
    Key key = newKey();
    std::string pem;
    for (int i = 0; i < count; ++i)
        pem += pemOf(makeCertificate(commonName("Other Root CA " + std::to_string(i)).get(), key.get(), true).get());
    return pem;
}

} // namespace tw::test
