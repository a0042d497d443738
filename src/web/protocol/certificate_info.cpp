/*
 * Turns an OpenSSL certificate into the text fields of the trust decision; the peer filler calls
 * the name printer twice and the fingerprint once. A null certificate or a failed digest gives an
 * empty fingerprint.
 */
#include "web/protocol/certificate_info.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>

std::string CertificateFingerprint(X509* certificate) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), md, &n)) return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
        if (i) out += ':';
        // High half first: the byte 0xAB gives "AB", so a 32-byte digest becomes 95 characters
        // with its colons.
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

void CertificateNameText(X509_NAME* name, char* out, std::size_t size) {
    if (size == 0) return;
    out[0] = 0;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return;
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    const int n = BIO_read(bio, out, static_cast<int>(size - 1));
    // BIO_read returns zero or less when nothing was printed, which must not become an index.
    out[n > 0 ? n : 0] = 0;
    BIO_free(bio);
}

void FillPeerCertificate(X509* certificate, SslPeerVerification* peer) {
    CertificateNameText(X509_get_subject_name(certificate), peer->subject, sizeof peer->subject);
    CertificateNameText(X509_get_issuer_name(certificate), peer->issuer, sizeof peer->issuer);
    std::snprintf(peer->fingerprint, sizeof peer->fingerprint, "%s", CertificateFingerprint(certificate).c_str());
}
