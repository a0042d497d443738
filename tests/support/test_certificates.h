#pragma once
// Certificates made by a test, for TLS peers on 127.0.0.1: a private CA and
// leaf certificates that pass or fail the client's check in one way each.
// Keys are generated per run (EC P-256) and never leave the test's folder.

#include <string>

namespace test_support {

struct TestCertificate {
    std::string cert;  // PEM file
    std::string key;   // PEM file, mode 0600
};

struct TestPki {
    std::string ca;             // the CA certificate (PEM), for "CertList.pem"
    std::string other_ca;       // a second CA that signed nothing used here
    TestCertificate good;       // by the CA, for 127.0.0.1 and localhost
    TestCertificate other_name; // by the CA, for other.invalid only
    TestCertificate expired;    // by the CA, for 127.0.0.1, ended yesterday
    TestCertificate self_signed;   // its own issuer, for 127.0.0.1
    TestCertificate self_signed_2; // another one, with another key
};

// Writes every file into `folder`; fails the test (and returns what it has)
// when OpenSSL refuses a step.
TestPki MakeTestPki(const std::string& folder);

// A certificate for 127.0.0.1 and localhost signed by the CA of `pki`,
// written as name.pem / name.key into `folder` (the console's "MonitorCert.pem"
// is made this way).
TestCertificate MakeLeafCertificate(const TestPki& pki, const std::string& folder, const std::string& name);

// The SHA-256 fingerprint of a PEM certificate file, "AB:CD:...".
std::string CertificateFingerprint(const std::string& pem_file);

}  // namespace test_support
