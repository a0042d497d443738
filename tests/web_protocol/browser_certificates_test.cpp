// The browser's own certificate errors: a session with the engine accepts
// only the loopback handler's leaves; a session without it judges the host's
// certificate as the engine does (CertList.pem, pins, the question whose Yes
// pins it).
#include "web/protocol/browser_certificates.h"

#include "platform/message_box.h"
#include "ssl_trust/ssl_trust.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "web/protocol/loopback_ca.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <thread>

using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

namespace {

// Given a null output pointer, i2d_X509 allocates the buffer itself, so it has to be released with
// OPENSSL_free. A zero or negative length, its sign of failure, becomes an empty string.
std::string der_of(X509* certificate) {
    unsigned char* out = nullptr;
    const int n = i2d_X509(certificate, &out);
    std::string der(reinterpret_cast<const char*>(out), n > 0 ? static_cast<std::size_t>(n) : 0);
    OPENSSL_free(out);
    return der;
}

std::string der_of_pem(const std::string& file) {
    const std::string pem = ReadFileBytes(file);
    // The memory BIO reads `pem` in place without copying it, so the string must live until
    // BIO_free. A file that doesn't parse gives a null certificate and in the end an empty string;
    // X509_free accepts null.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const std::string der = certificate ? der_of(certificate) : std::string();
    X509_free(certificate);
    return der;
}

// Keeps two folders apart: `certs` holds the generated test certificates, `config` is the trust
// folder in which CertList.pem is read. Each test gets fresh ones, so a pin made in one test isn't
// found in the next.
class BrowserCertificates : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first, because CertList.pem below is a copy of the CA file this call
        // creates.
        pki = test_support::MakeTestPki(certs.path());
        Set_ssl_trust_config_folder(config.path());
        WriteFileBytes(config.file("CertList.pem"), ReadFileBytes(pki.ca));
        // Counts every box and answers at once, so no test waits for a user. The low four bits of
        // the flags hold the button set: a Yes/No question gets `answer`, any other box gets IDOK.
        // The lambda holds `this`, so TearDown must remove it before the fixture goes.
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            ++asked;
            return (box.flags & 0xF) == MB_YESNO ? answer : IDOK;
        });
    }
    void TearDown() override {
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Set_ssl_trust_config_folder("");
    }
    test_support::TempDir certs, config;
    test_support::TestPki pki;
    LoopbackCa ca;
    int asked = 0;
    // No is the default, so a certificate gets accepted by a question only where a test asks for
    // Yes.
    int answer = IDNO;
};

}  // namespace

TEST_F(BrowserCertificates, ASessionWithTheEngineAcceptsOnlyTheHandlersLeaves) {
    ASSERT_TRUE(ca.Valid());
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> leaf;
    ASSERT_TRUE(ca.MakeLeaf("127.0.0.1", &key, &leaf));
    // A second CA issuing a leaf for the same address shows that the host name isn't enough: the
    // leaf must come from the CA passed to the decision. `key` is overwritten by the second call,
    // which does no harm as only the certificates are compared.
    LoopbackCa other_run;
    std::shared_ptr<X509> other_leaf;
    ASSERT_TRUE(other_run.MakeLeaf("127.0.0.1", &key, &other_leaf));
    // The CertList.pem row matters most: the fixture does trust that CA, yet a session with the
    // engine must refuse its leaf, because here only the loopback CA counts. An empty chain and
    // unreadable bytes are refused as well.
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        bool accepted;
    } cases[] = {
        {"the run's leaf", {der_of(leaf.get())}, true},
        {"the run's leaf with the CA", {der_of(leaf.get()), der_of(ca.Certificate())}, true},
        {"another run's leaf", {der_of(other_leaf.get())}, false},
        {"a leaf of CertList.pem's CA", {der_of_pem(pki.good.cert)}, false},
        {"no chain", {}, false},
        {"bytes that are no certificate", {"\x30\x03\x02\x01"}, false},
    };
    for (const Case& c : cases) {
        BrowserCertificateError e;
        e.enhanced = true;
        e.host = "127.0.0.1";
        e.chain = c.chain;
        EXPECT_EQ(DecideBrowserCertificate(e, &ca), c.accepted) << c.name;
    }
    BrowserCertificateError e;
    e.chain = {der_of(leaf.get())};
    EXPECT_FALSE(DecideBrowserCertificate(e, nullptr)) << "no handler running";
    // The counter is never reset in this test, so zero covers all decisions above: in this mode a
    // refusal comes without a question.
    EXPECT_EQ(asked, 0);
}

TEST_F(BrowserCertificates, ASessionWithoutTheEngineJudgesTheHostsCertificateAsTheEngineDoes) {
    struct Case {
        const char* name;
        std::string pem;
        std::string host;
        int answer;
        bool accepted;
        int asked;
    } cases[] = {
        {"CertList.pem's CA vouches", pki.good.cert, "127.0.0.1", IDNO, true, 0},
        {"another name, No", pki.other_name.cert, "127.0.0.1", IDNO, false, 1},
        {"expired, No", pki.expired.cert, "127.0.0.1", IDNO, false, 1},
        {"self-signed, Yes pins it", pki.self_signed.cert, "127.0.0.1", IDYES, true, 1},
        {"the pinned one again, not asked", pki.self_signed.cert, "127.0.0.1", IDNO, true, 0},
        {"another for the pinned host, refused", pki.self_signed_2.cert, "127.0.0.1", IDYES, false, 1},
    };
    for (const Case& c : cases) {
        asked = 0;
        answer = c.answer;
        BrowserCertificateError e;
        e.enhanced = false;
        e.host = c.host;
        e.port = 8443;
        e.chain = {der_of_pem(c.pem)};
        EXPECT_EQ(DecideBrowserCertificate(e, &ca), c.accepted) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    // Still the first self-signed certificate, so the refused one in the last row didn't replace
    // the pin.
    EXPECT_EQ(Find_ssl_pin("127.0.0.1", 8443), test_support::CertificateFingerprint(pki.self_signed.cert));
}

// The browser checks the chain on a pool thread and decides on its own: the
// check asks nothing and pins nothing, the decision on its result does.
TEST_F(BrowserCertificates, TheCheckOnAnotherThreadAsksNothingAndTheDecisionAsks) {
    struct Case {
        const char* name;
        std::string pem;
        BrowserCertificateCheck::Outcome outcome;
        int answer;
        bool accepted;
        int asked;
    } cases[] = {
        {"CertList.pem's CA vouches", pki.good.cert, BrowserCertificateCheck::VERIFIED, IDNO, true, 0},
        {"self-signed, Yes pins it", pki.self_signed.cert, BrowserCertificateCheck::UNVERIFIED, IDYES, true, 1},
    };
    for (const Case& c : cases) {
        asked = 0;
        answer = c.answer;
        BrowserCertificateError e;
        e.enhanced = false;
        e.host = "127.0.0.1";
        e.port = 9443;
        e.chain = {der_of_pem(c.pem)};
        BrowserCertificateCheck check;
        // The join comes before `check` and `asked` are read, so the two threads never touch them
        // at the same time and no lock is needed.
        std::thread([&] { check = CheckBrowserCertificate(e, nullptr); }).join();
        EXPECT_EQ(check.outcome, c.outcome) << c.name;
        EXPECT_EQ(asked, 0) << c.name;
        // Looked up before the decision, so a pin made by the check itself would show. It also
        // means that the row which pins must stay last, since a later row for the same host and
        // port would find its pin here.
        EXPECT_FALSE(Find_ssl_pin("127.0.0.1", 9443)) << c.name;
        EXPECT_EQ(FinishBrowserCertificate(e, check), c.accepted) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
    EXPECT_EQ(Find_ssl_pin("127.0.0.1", 9443), test_support::CertificateFingerprint(pki.self_signed.cert));
}
