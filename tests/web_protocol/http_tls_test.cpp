// The web engine's upstream TLS against openssl s_server with certificates
// made by the test: a certificate of the CA in "CertList.pem" passes; one
// that fails is asked about (No without a user interface); Yes pins it, so
// the host is not asked again; a pinned host with another certificate is
// refused; an expired or misnamed certificate gets its own error.
#include "web/protocol/http_engine.h"
#include "web/protocol/http_errors.h"
#include "web_protocol/recording_sink.h"

#include "platform/message_box.h"
#include "ssl_trust/ssl_trust.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace test_support;

namespace {

std::string title_of(const std::string& page) {
    const auto a = page.find("<title>");
    const auto b = page.find("</title>");
    return a == std::string::npos || b == std::string::npos ? std::string() : page.substr(a + 7, b - a - 7);
}

class HttpTls : public ::testing::Test {
protected:
    void SetUp() override {
        Set_ssl_trust_config_folder(config_.path());
        pki_ = MakeTestPki(certs_.path());
        Reset_http_engine_hooks();
        ClearQueuedMessageBoxes();
        HttpHandlerAddBrowser();
    }
    void TearDown() override {
        HttpHandlerRemoveBrowser();
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Set_ssl_trust_config_folder("");
    }
    void TrustCa() { WriteFileBytes(config_.file("CertList.pem"), ReadFileBytes(pki_.ca)); }
    // Boxes are answered `answer` and counted.
    void AnswerBoxes(int answer) {
        SetMessageBoxHandler([this, answer](const PlatformMessageBox&) {
            ++boxes_;
            return answer;
        });
    }
    std::string Url(std::uint16_t port) { return "https://127.0.0.1:" + std::to_string(port) + "/"; }

    TempDir config_, certs_;
    TestPki pki_;
    int boxes_ = 0;
};

}  // namespace

TEST_F(HttpTls, CertificateOfTheListedAuthorityPassesWithoutAQuestion) {
    TrustCa();
    AnswerBoxes(IDNO);
    const std::uint16_t port = FreeLoopbackPort();
    TlsServer server(pki_.good, port, {"-www"});
    ASSERT_TRUE(server.ready());
    const FetchResult o = FetchUrl(Url(port));
    EXPECT_TRUE(o.job->IsComplete());
    EXPECT_EQ(o.sink->Lines("switch "), std::vector<std::string>{"switch 200"});
    EXPECT_EQ(boxes_, 0);
}

TEST_F(HttpTls, UnverifiedCertificateIsRefusedWithoutAUserInterface) {
    // No CertList.pem: the test CA is in no store. No box handler: the
    // question is not answered Yes.
    const std::uint16_t port = FreeLoopbackPort();
    TlsServer server(pki_.good, port, {"-www"});
    ASSERT_TRUE(server.ready());
    const FetchResult o = FetchUrl(Url(port));
    EXPECT_EQ(o.job->Error(), HTTP_ERROR_INVALID_CA);
    EXPECT_EQ(title_of(o.job->Data()), "Invalid Certificate Authority");
    EXPECT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_FALSE(Find_ssl_pin("127.0.0.1", port));
}

TEST_F(HttpTls, SelfSignedAskedOncePinnedThenAnotherCertificateRefused) {
    AnswerBoxes(IDYES);
    const std::uint16_t port = FreeLoopbackPort();
    {
        TlsServer server(pki_.self_signed, port, {"-www"});
        ASSERT_TRUE(server.ready());
        FetchResult o = FetchUrl(Url(port));
        EXPECT_TRUE(o.job->IsComplete());
        EXPECT_EQ(boxes_, 1);
        ASSERT_TRUE(Find_ssl_pin("127.0.0.1", port));
        EXPECT_EQ(*Find_ssl_pin("127.0.0.1", port), CertificateFingerprint(pki_.self_signed.cert));
        // Pinned: the next request is not asked about.
        o = FetchUrl(Url(port));
        EXPECT_TRUE(o.job->IsComplete());
        EXPECT_EQ(o.sink->Lines("switch "), std::vector<std::string>{"switch 200"});
        EXPECT_EQ(boxes_, 1);
    }
    // Same host and port, another certificate: refused, not asked.
    TlsServer changed(pki_.self_signed_2, port, {"-www"});
    ASSERT_TRUE(changed.ready());
    const FetchResult o = FetchUrl(Url(port));
    EXPECT_EQ(o.job->Error(), HTTP_ERROR_SEC_INVALID_CERT);
    EXPECT_EQ(title_of(o.job->Data()), "Invalid Certificate");
    EXPECT_EQ(boxes_, 1);
    EXPECT_EQ(*Find_ssl_pin("127.0.0.1", port), CertificateFingerprint(pki_.self_signed.cert));
}

TEST_F(HttpTls, ExpiredAndMisnamedCertificatesHaveTheirOwnErrors) {
    TrustCa();
    AnswerBoxes(IDNO);
    struct Case {
        const char* name;
        const TestCertificate* certificate;
        DWORD error;
    } cases[] = {
        {"expired", &pki_.expired, HTTP_ERROR_SEC_CERT_DATE_INVALID},
        {"for another name", &pki_.other_name, HTTP_ERROR_SEC_CERT_CN_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = FreeLoopbackPort();
        TlsServer server(*c.certificate, port, {"-www"});
        ASSERT_TRUE(server.ready());
        const int before = boxes_;
        const FetchResult o = FetchUrl(Url(port));
        EXPECT_EQ(o.job->Error(), c.error);
        EXPECT_FALSE(Find_ssl_pin("127.0.0.1", port));
        EXPECT_EQ(boxes_, before + 1);
    }
}
