/*
 * Makes a certificate authority in memory with OpenSSL and signs server certificates with it. The
 * constructor builds the key and a self-signed certificate; after that MakeLeaf makes a fresh key
 * and certificate on each call, and two methods export the CA certificate and the hash of its
 * public key as text. CA and leaf both start in new_certificate, which leaves issuer, extensions
 * and signature to its caller. Signing has to come last, because the signature covers everything
 * set before it.
 */
#include "web/protocol/loopback_ca.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <array>
#include <cctype>

namespace {

// Null on failure; the caller owns the key.
EVP_PKEY* make_key() { return EVP_EC_gen("P-256"); }

bool random_serial(X509* x) {
    // 127 random bits make a repeated serial practically impossible without keeping a counter;
    // serials must be unique under one issuer.
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return false;
    bytes[0] &= 0x7F;  // a positive number
    BIGNUM* bn = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (!bn) return false;
    const bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) != nullptr;
    BN_free(bn);
    return ok;
}

// `value` is in OpenSSL's configuration syntax, where a leading "critical," marks the extension
// critical. "hash" is computed from the public key of `x`, so that key must be set before.
bool add_extension(X509* x, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(x, ext, -1) == 1;
    // X509_add_ext stores a copy, so this one is freed whether or not it succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate with the common name `name`, valid from a day ago for
// `days`, with `key`'s public half.
X509* new_certificate(EVP_PKEY* key, const std::string& name, long days) {
    X509* x = X509_new();
    if (!x) return nullptr;
    X509_NAME* subject = X509_get_subject_name(x);
    // Versions count from 0, so 2 means X.509 v3, which extensions need. The start a day back
    // allows for a clock that runs behind.
    const bool ok = X509_set_version(x, 2) == 1 && random_serial(x) &&
                    X509_gmtime_adj(X509_getm_notBefore(x), -86400) &&
                    X509_gmtime_adj(X509_getm_notAfter(x), days * 86400) && X509_set_pubkey(x, key) == 1 &&
                    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>("Kelvara"), -1, -1, 0) == 1 &&
                    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1;
    if (!ok) {
        X509_free(x);
        return nullptr;
    }
    return x;
}

}  // namespace

// A failure leaves `certificate_` null, perhaps with `key_` set, which is why Valid() asks for
// both.
LoopbackCa::LoopbackCa() {
    key_ = make_key();
    if (!key_) return;
    X509* x = new_certificate(key_, "Kelvara loopback CA", 30);
    if (!x) return;
    // Issuer and subject are the same name, as self-signing requires. "pathlen:0" lets this CA
    // sign leaves but no further CA. X509_sign returns the signature's size, hence the test for
    // more than 0.
    const bool ok = X509_set_issuer_name(x, X509_get_subject_name(x)) == 1 &&
                    add_extension(x, x, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
                    add_extension(x, x, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                    add_extension(x, x, NID_subject_key_identifier, "hash") && X509_sign(x, key_, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(x);
        return;
    }
    certificate_ = x;
}

// Both functions accept null, so a half-built object is released correctly too.
LoopbackCa::~LoopbackCa() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::string LoopbackCa::CertificatePem() const {
    if (!certificate_) return {};
    BIO* bio = BIO_new(BIO_s_mem());
    std::string out;
    if (bio && PEM_write_bio_X509(bio, certificate_) == 1) {
        char* data = nullptr;
        // `data` points into the BIO's own memory, so the text is copied out before BIO_free.
        const long n = BIO_get_mem_data(bio, &data);
        out.assign(data, static_cast<std::size_t>(n));
    }
    BIO_free(bio);
    return out;
}

std::string LoopbackCa::SpkiSha256Base64() const {
    if (!certificate_) return {};
    unsigned char* der = nullptr;
    // With `der` null, OpenSSL allocates the buffer itself; OPENSSL_free below releases it.
    const int n = i2d_PUBKEY(X509_get0_pubkey(certificate_), &der);
    if (n <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    const bool ok = EVP_Digest(der, static_cast<std::size_t>(n), digest, &digest_length, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) return {};
    // A digest of 32 bytes needs 4 * 11 = 44 characters, plus one for the NUL that EVP_EncodeBlock
    // writes. The resize drops that NUL.
    std::string out(4 * ((digest_length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(digest_length));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// `*key` and `*certificate` are written on success only. The shared pointers carry OpenSSL's free
// functions, so a leaf may outlive this object.
bool LoopbackCa::MakeLeaf(const std::string& host, std::shared_ptr<EVP_PKEY>* key,
                          std::shared_ptr<X509>* certificate) const {
    if (!Valid() || host.empty() || host.size() > 253) return false;
    // The name goes into an extension text: letters, digits, '.', '-', '_' and ':' only.
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' && c != ':') return false;
    std::shared_ptr<EVP_PKEY> k(make_key(), EVP_PKEY_free);
    if (!k) return false;
    // X.509 limits a common name to 64 characters, so a longer host gets a fixed one; the full
    // host still stands in the subject alternative name.
    std::shared_ptr<X509> x(new_certificate(k.get(), host.size() <= 64 ? host : std::string("Kelvara loopback"), 7), X509_free);
    if (!x) return false;
    unsigned char address[16];
    // Only the answer counts, the bytes are not used; 16 hold the longer IPv6 form.
    const bool is_address = inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
    // "example.com" becomes "DNS:example.com" and "::1" becomes "IP:::1". A comma would start
    // another name here, and the character check above lets none through.
    const std::string san = (is_address ? "IP:" : "DNS:") + host;
    // The issuer is the CA's subject and the signature is made with `key_`, not the leaf's own
    // key; both are needed for the leaf to chain to the CA.
    const bool ok = X509_set_issuer_name(x.get(), X509_get_subject_name(certificate_)) == 1 &&
                    add_extension(x.get(), certificate_, NID_basic_constraints, "critical,CA:FALSE") &&
                    add_extension(x.get(), certificate_, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
                    add_extension(x.get(), certificate_, NID_ext_key_usage, "serverAuth") &&
                    add_extension(x.get(), certificate_, NID_subject_alt_name, san.c_str()) &&
                    X509_sign(x.get(), key_, EVP_sha256()) > 0;
    if (!ok) return false;
    *key = std::move(k);
    *certificate = std::move(x);
    return true;
}
