// The program itself, offscreen (scripts/run without a display), on a
// profile with SSL type 1 to a host whose certificate is self-signed: it puts
// the certificate to the user in a box. Offscreen nobody can answer, so the
// box is answered No (the run prints it) and is written as a picture for a
// person to look at (copied to the build's screenshots folder). The host
// receives no application byte.
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

const std::string BIN_DIR = KELVARA_BIN_DIR;
const std::string RUN_SCRIPT = std::string(KELVARA_SOURCE_DIR) + "/scripts/run";
// Start-up of a sanitizer build, the connection, the box, the end.
constexpr auto RUN_LIMIT = std::chrono::seconds(240);

struct Result {
    int status = -1;
    std::string output;
};

// The script with extra (or, with a null value, removed) environment
// variables; its own process group, killed after `limit`.
Result run(const std::map<std::string, const char*>& env, const std::string& output) {
    Result result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int null = ::open("/dev/null", O_RDONLY);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        if (null >= 0) ::dup2(null, 0);
        for (const auto& [name, value] : env) {
            if (value)
                ::setenv(name.c_str(), value, 1);
            else
                ::unsetenv(name.c_str());
        }
        const std::string build = BIN_DIR + "/..";
        ::execl("/bin/bash", "bash", RUN_SCRIPT.c_str(), build.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The wait for the end happens in poll on the process's descriptor.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{process, POLLIN, 0};
    const bool ended = process >= 0 && ::poll(&p, 1, static_cast<int>(RUN_LIMIT.count() * 1000)) > 0;
    if (!ended) ::kill(-pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (ended) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (process >= 0) ::close(process);
    result.output = test_support::ReadFileBytes(output);
    return result;
}

}  // namespace

TEST(SslTrustBox, ProgramAsksAboutASelfSignedHostAndLeavesAPictureOfTheBox) {
    if (::access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed";
    test_support::TempDir dir;
    const test_support::TestPki pki = test_support::MakeTestPki(dir.path());
    const std::uint16_t port = test_support::FreeLoopbackPort();
    test_support::TlsServer server(pki.self_signed, port);
    ASSERT_TRUE(server.ready());

    // The run ends once a picture exists: the box's picture is that picture.
    const std::string picture = dir.file("trust_box.png");
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const Result r = run({{"KELVARA_RUN_STATE", dir.path().c_str()},
                          {"KELVARA_RUN_HOST", host.c_str()},
                          {"KELVARA_RUN_SSL", "1"},
                          {"KELVARA_SCREENSHOT", picture.c_str()},
                          {"KELVARA_BOX_SCREENSHOT", picture.c_str()},
                          {"DISPLAY", nullptr},
                          {"WAYLAND_DISPLAY", nullptr}},
                         dir.file("run.out"));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("kelvara: box picture written to " + picture), std::string::npos) << r.output;
    // The question, answered No where nobody can see it.
    EXPECT_NE(r.output.find("kelvara: box \"SSL Certificate\": The certificate of " + host + " could not be verified"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find(test_support::CertificateFingerprint(pki.self_signed.cert)), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(answered 7)"), std::string::npos) << r.output;
    EXPECT_EQ(server.Received(), "");

    const QImage image(QString::fromStdString(picture));
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 200);
    EXPECT_GT(image.height(), 100);
    const std::string shelf = BIN_DIR + "/../screenshots";
    ::mkdir(shelf.c_str(), 0755);
    EXPECT_TRUE(image.save(QString::fromStdString(shelf + "/ssl_trust_box.png")));
}
