#pragma once
// What the trust decision shows of a certificate: its SHA-256 fingerprint
// ("AB:CD:...", the form the pin file keeps) and its names in RFC 2253 form.
// Shared by the engine's TLS check, the WebSocket relay and the browser's
// own certificate errors.

#include "ssl_trust/ssl_peer_verification.h"

#include <cstddef>
#include <string>

struct x509_st;
struct X509_name_st;

std::string CertificateFingerprint(x509_st* certificate);
// The name as text, cut to `size` - 1 characters and NUL-terminated.
void CertificateNameText(X509_name_st* name, char* out, std::size_t size);
// Subject, issuer and fingerprint of `certificate` into `peer`.
void FillPeerCertificate(x509_st* certificate, SslPeerVerification* peer);
