#pragma once
// The certificate authority of one run of the program: a key made at start
// that never leaves memory, a self-signed CA certificate, and leaf
// certificates for the hosts the browser reaches through the loopback
// handler. The browser is told to accept this CA's key by its SHA-256.

#include <memory>
#include <string>

struct evp_pkey_st;
struct x509_st;

class LoopbackCa {
public:
    // Makes the key and the certificate; Valid() is false when OpenSSL failed.
    LoopbackCa();
    ~LoopbackCa();
    LoopbackCa(const LoopbackCa&) = delete;
    LoopbackCa& operator=(const LoopbackCa&) = delete;

    bool Valid() const { return key_ && certificate_; }
    // The CA certificate in PEM (no key).
    std::string CertificatePem() const;
    // The SHA-256 of the certificate's SubjectPublicKeyInfo, base64.
    std::string SpkiSha256Base64() const;
    // A leaf for `host` (a name or an IP address) signed by this CA, with
    // its own key; false when OpenSSL failed.
    bool MakeLeaf(const std::string& host, std::shared_ptr<evp_pkey_st>* key,
                  std::shared_ptr<x509_st>* certificate) const;

    evp_pkey_st* Key() const { return key_; }
    x509_st* Certificate() const { return certificate_; }

private:
    evp_pkey_st* key_ = nullptr;
    x509_st* certificate_ = nullptr;
};
