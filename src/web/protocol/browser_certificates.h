#pragma once
// The certificate errors the browser itself meets (its certificateError):
// with the enhanced engine on, the browser only ever sees leaves the
// loopback handler made, so a chain of the run's CA passes and nothing else;
// with the engine off, the browser sees the host's own certificate and it is
// judged as the engine judges one: CertList.pem of the configuration folder
// and the system's authorities vouch for it (the browser does not know
// CertList.pem), a pinned certificate passes, any other is asked about and
// pinned when the user trusts it (ssl_trust).

#include "ssl_trust/ssl_peer_verification.h"

#include <string>
#include <vector>

class LoopbackCa;

struct BrowserCertificateError {
    int session = 0;
    bool enhanced = true;
    std::string host;
    unsigned port = 443;
    std::vector<std::string> chain;  // DER, the leaf first
    std::string description;         // the browser's own reason
};

// What the certificate's checks found before any pin or question: the chain
// against the run's CA (engine on) or against CertList.pem and the system's
// authorities (engine off). Loading those takes tens of milliseconds, so it
// may run on any thread.
struct BrowserCertificateCheck {
    enum Outcome { REFUSED, ACCEPTED, VERIFIED, UNVERIFIED };
    Outcome outcome = REFUSED;
    SslPeerVerification peer{};  // VERIFIED and UNVERIFIED: the leaf and the verdict
};
BrowserCertificateCheck CheckBrowserCertificate(const BrowserCertificateError& error, const LoopbackCa* ca);
// The decision on a check: a verified certificate still meets the host's pin,
// an unverified one the pin or the user's question. User-interface thread.
bool FinishBrowserCertificate(const BrowserCertificateError& error, const BrowserCertificateCheck& check);

// Both at once: true when the page may go on with this certificate. `ca` is
// the run's CA (null when the handler is not running).
bool DecideBrowserCertificate(const BrowserCertificateError& error, const LoopbackCa* ca);
