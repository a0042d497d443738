/*
 * Judges a certificate chain in two steps. CheckBrowserCertificate parses the DER chain, verifies
 * it with OpenSSL against a store built for that one call, and returns an outcome;
 * FinishBrowserCertificate turns the outcome into yes or no, going to ssl_trust for the verified
 * and unverified ones. No state is kept here between the steps, so both must be given the same
 * error: the second reads its host, port and session again.
 */
#include "web/protocol/browser_certificates.h"

#include "foundation/log.h"
#include "platform/files.h"
#include "ssl_trust/ssl_trust.h"
#include "web/protocol/certificate_info.h"
#include "web/protocol/http_engine.h"
#include "web/protocol/loopback_ca.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cstdio>
#include <memory>

namespace {

// Chains longer than this are not looked at: no real one comes near.
constexpr std::size_t CHAIN_LIMIT = 16;

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when the bytes do not parse. d2i_X509 advances the pointer it is given, hence the local
// copy.
CertPtr from_der(const std::string& der) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(der.data());
    return CertPtr(d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
}

// Verifies the leaf with the rest of the chain as intermediates against
// `store`; `host` (when not empty) must be named by the leaf. The OpenSSL
// error number, X509_V_OK when it passed.
int verify_chain(X509_STORE* store, const std::vector<CertPtr>& chain, const std::string& host) {
    // Borrows the certificates: pushing takes no reference, and sk_X509_free releases the stack
    // but not its elements, which stay owned by the chain.
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (std::size_t i = 1; i < chain.size(); ++i) sk_X509_push(untrusted, chain[i].get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    // Stays an error when the context cannot be made or initialised, so a failed set-up does not
    // count as a pass.
    int result = X509_V_ERR_UNSPECIFIED;
    if (context && X509_STORE_CTX_init(context, store, chain[0].get(), untrusted) == 1) {
        if (!host.empty()) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
            // Scratch space for telling an address from a name; in6_addr is large enough for
            // either family and the parsed bytes are not used. An address has to match an IP entry
            // of the leaf, a name its host names.
            in6_addr any{};
            if (::inet_pton(AF_INET, host.c_str(), &any) == 1 || ::inet_pton(AF_INET6, host.c_str(), &any) == 1)
                X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
            else
                X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        }
        result = X509_verify_cert(context) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(context);
    }
    // The context refers to the stack and the store, so it goes first; the caller frees the store
    // after this returns.
    X509_STORE_CTX_free(context);
    sk_X509_free(untrusted);
    return result;
}

}  // namespace

BrowserCertificateCheck CheckBrowserCertificate(const BrowserCertificateError& error, const LoopbackCa* ca) {
    BrowserCertificateCheck check;
    std::vector<CertPtr> chain;
    for (const std::string& der : error.chain) {
        // Parsing ends at the limit or at the first unreadable certificate, and what came before
        // is still used: of 20 certificates the first 16 count. An unreadable leaf leaves the
        // chain empty, which is refused below.
        if (chain.size() == CHAIN_LIMIT) break;
        CertPtr c = from_der(der);
        if (!c) break;
        chain.push_back(std::move(c));
    }
    if (chain.empty()) {
        LogLine(3, LOG_WEB, "Certificate error of %s:%u without a certificate: refused", error.host.c_str(), error.port);
        return check;
    }
    if (error.enhanced) {
        // Only the handler's own leaves reach the browser of such a session.
        bool ours = false;
        if (ca && ca->Valid()) {
            X509_STORE* store = X509_STORE_new();
            // The store takes its own reference, so freeing it leaves the CA's certificate intact.
            X509_STORE_add_cert(store, ca->Certificate());
            // The empty host leaves out the name check; on this path the issuer decides.
            ours = verify_chain(store, chain, {}) == X509_V_OK;
            X509_STORE_free(store);
        }
        LogLine(ours ? 2 : 3, LOG_WEB, "Certificate of %s:%u %s", error.host.c_str(), error.port,
                ours ? "made by the loopback handler: accepted" : "not made by the loopback handler: refused");
        check.outcome = ours ? BrowserCertificateCheck::ACCEPTED : BrowserCertificateCheck::REFUSED;
        return check;
    }
    // Filled before the verdict is known, because the pin check and the user's question both need
    // the leaf's details.
    FillPeerCertificate(chain[0].get(), &check.peer);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    const std::string list = ResolveFileNoCase(Ssl_trust_config_folder(), "CertList.pem");
    // Added to the same store as the system's authorities, so either source can vouch. Without the
    // file the system's remain.
    if (FileExists(list)) X509_STORE_load_file(store, list.c_str());
    const int verdict = verify_chain(store, chain, error.host);
    X509_STORE_free(store);
    if (verdict == X509_V_OK) {
        LogLine(2, LOG_WEB, "Certificate of %s:%u verified with the configured authorities", error.host.c_str(),
                error.port);
        check.peer.verified = 1;
        check.outcome = BrowserCertificateCheck::VERIFIED;
        return check;
    }
    check.peer.error = verdict;
    // The two mismatch errors share one plain phrase, other errors use OpenSSL's text. snprintf
    // cuts it to the buffer and ends it with a null.
    std::snprintf(check.peer.reason, sizeof check.peer.reason, "%s",
                  verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH
                      ? "the certificate is for another host name"
                      : X509_verify_cert_error_string(verdict));
    check.outcome = BrowserCertificateCheck::UNVERIFIED;
    return check;
}

bool FinishBrowserCertificate(const BrowserCertificateError& error, const BrowserCertificateCheck& check) {
    switch (check.outcome) {
        case BrowserCertificateCheck::ACCEPTED: return true;
        case BrowserCertificateCheck::VERIFIED:
            return Check_verified_ssl_host_pin(error.session, error.host.c_str(), error.port, check.peer);
        case BrowserCertificateCheck::UNVERIFIED:
            return Decide_unverified_ssl_host(error.session, error.host.c_str(), error.port, check.peer);
        // Leaves the switch for the final false, as would a value outside the enumeration.
        case BrowserCertificateCheck::REFUSED: break;
    }
    return false;
}

// Runs the slow check on the calling thread as well, so it suits callers on the user-interface
// thread that can wait.
bool DecideBrowserCertificate(const BrowserCertificateError& error, const LoopbackCa* ca) {
    return FinishBrowserCertificate(error, CheckBrowserCertificate(error, ca));
}
