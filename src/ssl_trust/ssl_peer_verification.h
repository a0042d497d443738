#pragma once
// The record of a TLS peer's certificate check: filled by the SSL extension
// module for host sessions and by the web sessions' HTTP engine, and read by
// the trust decision (ssl_trust.h). Its image is part of the module's entry
// points, so its layout stays as it is.

#include <cstdint>

// What the module found when it checked the peer's certificate. Texts are
// NUL-terminated and cut to their arrays.
struct SslPeerVerification {
    std::int32_t size = sizeof(SslPeerVerification);  // set by the caller; the module fills no more
    std::int32_t verified = 0;  // 1 chain, dates and name all good
    std::int32_t error = 0;     // the certificate-check error number, 0 when verified
    char reason[128] = {};      // why it was not verified ("certificate has expired", ...)
    char subject[256] = {};     // RFC 2253 form
    char issuer[256] = {};
    char fingerprint[96] = {};  // SHA-256 of the DER certificate, "AB:CD:..." (95 characters)
};
