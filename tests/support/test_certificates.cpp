// Test certificates through OpenSSL's X.509 interface (tests only).
#include "support/test_certificates.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

namespace test_support {

namespace {

constexpr long DAY = 24 * 60 * 60;

// Borrows both pointers and frees neither. With a null key the certificate is signed with its own
// key.
struct Issuer {
    X509* cert = nullptr;  // null: self-signed
    EVP_PKEY* key = nullptr;
};

// The ASSERT leaves only this function, so the caller carries on without the extension while the
// test is marked as failed.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context supplies the keys that "hash" and "keyid" are computed from. A self-signed
    // certificate stands in as its own issuer.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_NE(ext, nullptr) << value;
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A certificate for `common_name` valid from `from` to `to` seconds around
// now; `san` null for a CA.
X509* make_certificate(EVP_PKEY* key, const Issuer& issuer, const char* common_name, const char* san, long from,
                       long to, long serial) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from);
    X509_gmtime_adj(X509_getm_notAfter(cert), to);
    // Must come before the extensions, because the subject key identifier is a hash of this key.
    X509_set_pubkey(cert, key);
    // Points into the certificate, so it is filled in place and not freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kelvara tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer.cert ? X509_get_subject_name(issuer.cert) : name);
    add_extension(cert, issuer.cert, NID_subject_key_identifier, "hash");
    // "keyid" copies the issuer's subject key identifier, which a CA made by this function already
    // has.
    if (issuer.cert) add_extension(cert, issuer.cert, NID_authority_key_identifier, "keyid");
    if (san) {
        add_extension(cert, issuer.cert, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert, issuer.cert, NID_subject_alt_name, san);
        add_extension(cert, issuer.cert, NID_ext_key_usage, "serverAuth");
    } else {
        add_extension(cert, issuer.cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert, issuer.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    // Signing comes last, as the signature covers the names, dates and extensions set above.
    EXPECT_GT(X509_sign(cert, issuer.key ? issuer.key : key, EVP_sha256()), 0);
    return cert;
}

void write_cert(X509* cert, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    PEM_write_X509(f, cert);
    std::fclose(f);
}

// The mode is narrowed while the file is still empty, before any key bytes are written to it.
void write_key(EVP_PKEY* key, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    ::chmod(path.c_str(), 0600);
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

// Generates a new key for each leaf and frees key and certificate once they are on disk; the
// caller gets just the two paths, name.pem and name.key.
TestCertificate make_leaf(const Issuer& issuer, const std::string& folder, const std::string& name, const char* cn,
                          const char* san, long from, long to, long serial) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = make_certificate(key, issuer, cn, san, from, to, serial);
    TestCertificate out{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
    write_cert(cert, out.cert);
    write_key(key, out.key);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
}

// Null when the file cannot be opened or holds no PEM certificate; otherwise the caller frees the
// result.
X509* read_cert(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return cert;
}

EVP_PKEY* read_key(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

}  // namespace

TestPki MakeTestPki(const std::string& folder) {
    TestPki pki;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    // The null SAN selects the CA extensions. Validity runs from a day ago to 30 days ahead.
    X509* ca = make_certificate(ca_key, Issuer{}, "Kelvara test CA", nullptr, -DAY, 30 * DAY, 1);
    pki.ca = folder + "/ca.pem";
    write_cert(ca, pki.ca);
    // MakeLeafCertificate finds this key later through the path of ca.pem, so the two names must
    // stay paired. The second CA's key is not written.
    write_key(ca_key, folder + "/ca.key");
    EVP_PKEY* other_key = EVP_EC_gen("P-256");
    X509* other = make_certificate(other_key, Issuer{}, "Kelvara other CA", nullptr, -DAY, 30 * DAY, 2);
    pki.other_ca = folder + "/other_ca.pem";
    write_cert(other, pki.other_ca);

    // Borrows ca and ca_key, which therefore must not be freed until the leaves signed with them
    // are made.
    const Issuer by_ca{ca, ca_key};
    pki.good = make_leaf(by_ca, folder, "good", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -DAY, 30 * DAY, 10);
    pki.other_name = make_leaf(by_ca, folder, "other_name", "other.invalid", "DNS:other.invalid", -DAY, 30 * DAY, 11);
    // Same names and issuer as the good leaf; only the dates differ, from ten days ago to one day
    // ago.
    pki.expired = make_leaf(by_ca, folder, "expired", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -10 * DAY, -DAY, 12);
    // An empty Issuer with a SAN gives an end-entity certificate (CA:FALSE) signed by its own key.
    pki.self_signed = make_leaf(Issuer{}, folder, "self_signed", "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -DAY,
                                30 * DAY, 13);
    pki.self_signed_2 = make_leaf(Issuer{}, folder, "self_signed_2", "127.0.0.1", "IP:127.0.0.1,DNS:localhost",
                                  -DAY, 30 * DAY, 14);
    X509_free(ca);
    X509_free(other);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(other_key);
    return pki;
}

TestCertificate MakeLeafCertificate(const TestPki& pki, const std::string& folder, const std::string& name) {
    X509* ca = read_cert(pki.ca);
    // Swaps the four characters of ".pem" for ".key", so "x/ca.pem" leads to "x/ca.key".
    EVP_PKEY* ca_key = read_key(pki.ca.substr(0, pki.ca.size() - 4) + ".key");
    EXPECT_NE(ca, nullptr);
    EXPECT_NE(ca_key, nullptr);
    TestCertificate out;
    // If either file could not be read, the test is already marked as failed and both returned
    // paths stay empty.
    if (ca && ca_key)
        out = make_leaf(Issuer{ca, ca_key}, folder, name, "127.0.0.1", "IP:127.0.0.1,DNS:localhost", -DAY, 30 * DAY,
                        static_cast<long>(std::time(nullptr) & 0xFFFFFF));
    // Both free functions accept null, so the failed case needs no check of its own.
    X509_free(ca);
    EVP_PKEY_free(ca_key);
    return out;
}

// Hashes the DER form, not the PEM text. 32 digest bytes become 64 hex digits and 31 colons, 95
// characters; an unreadable file gives an empty string.
std::string CertificateFingerprint(const std::string& pem_file) {
    X509* cert = read_cert(pem_file);
    if (!cert) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha256(), digest, &length);
    X509_free(cert);
    std::string text;
    // Holds a colon, two hex digits and the terminator; the first byte goes without the colon.
    char two[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, i ? ":%02X" : "%02X", digest[i]);
        text += two;
    }
    return text;
}

}  // namespace test_support
