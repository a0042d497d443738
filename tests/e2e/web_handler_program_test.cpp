// The program's loopback handler seen from the real browser: kelvara on a
// WEB profile, offscreen, driven by a key script, against
// tools/hosts/web_host.py on 127.0.0.1 and 127.0.0.2 (and TLS or WebSocket
// peers where a case needs one). One table holds the cases that differ only
// in their start page, settings and steps; the cases with peers of their own
// follow it. Each case leaves a picture in the build's screenshots folder.
#include "web_program_run.h"
#include "scripts_run.h"

#include "support/script_host.h"
#include "support/test_certificates.h"
#include "support/tls_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace program_run;
using namespace web_program_run;
using scripts_run::config_command;
using scripts_run::terminal_config_file;

// The form page's fields as a browser sends them (UTF-8, form-encoded).
const std::string FORM_BODY = "name=a%26b&x=%3Cp%3E&empty=&u=%C3%BC";
// The configured not-found text (settings group 8, command 22).
const std::string NOT_FOUND_TEXT = "<p style='font-size:40px;color:#a00000'>Kelvara found nothing here</p>";

struct TableCase {
    const char* name;
    // On the web host ("{other}" is the base URL of the host on 127.0.0.2,
    // "{free}" a port nobody listens on).
    std::string start;
    std::string profile_extra;            // more lines of the WEB profile
    std::vector<std::string> settings;    // TERMCFG.BIN commands
    std::string steps;                    // between the start page and the exit
    std::vector<std::string> titles;      // in the transcript
    std::vector<std::string> seen;        // by the host, in this order
    std::vector<std::string> not_seen;    // by either host
    std::vector<std::string> logs;        // in the program's log
    std::vector<std::string> seen_any;    // by the host, in any order
};

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

const std::vector<TableCase>& table() {
    static const std::vector<TableCase> cases = {
        {"form_post", "/postform?action=/post-page", "", {},
         "wait-title Post Form\nwait-painted\nclick px 300 50\nwait-title Posted\n",
         {"title: Posted"}, {"GET /postform", "POST /post-page\nBODY " + FORM_BODY + "\n"}, {}, {}},
        // 307 repeats the POST with its body; 302 turns it into a GET.
        {"post_307", "/postform?action=/redirect307post", "", {},
         "wait-title Post Form\nwait-painted\nclick px 300 50\nwait-title Posted\n",
         {"title: Posted"},
         {"POST /redirect307post\nBODY " + FORM_BODY + "\n", "POST /post-page\nBODY " + FORM_BODY + "\n"}, {}, {}},
        {"post_302", "/postform?action=/redirect302post", "", {},
         "wait-title Post Form\nwait-painted\nclick px 300 50\nwait-title Got Page\n",
         {"title: Got Page"}, {"POST /redirect302post\nBODY " + FORM_BODY + "\n", "GET /post-page"},
         {"POST /post-page"}, {}},
        {"refused_port", "http://127.0.0.1:{free}/", "", {}, "wait-title Cannot Connect\n",
         {"title: Cannot Connect"}, {}, {}, {}},
        // Error pages on (group 8, 16) and the not-found text (group 8, 22).
        {"not_found_text", "/no-such-page", "",
         {config_command(8, 16, std::string(1, '\x01')), config_command(8, 22, NOT_FOUND_TEXT)},
         "wait-title 404 Not Found\n", {"title: 404 Not Found"}, {"GET /no-such-page"}, {},
         {"Handling the 404 error message"}},
        // A receive time-out of 2 s (group 8, 40) on a page that never answers.
        {"receive_timeout", "/silent", "", {config_command(8, 40, std::string("\x02\x00", 2))},
         "wait-title The Page Cannot Be Displayed\n", {"title: The Page Cannot Be Displayed"}, {"GET /silent"}, {},
         {"No data received for 2000 ms"}},
        // The access list holds 127.0.0.1 only: a link to 127.0.0.2 and a
        // redirect into it both end on the Access Error page. Each page's
        // picture is taken before it is left, so that the next wait-painted
        // waits for the next page to be drawn (its title comes first).
        {"access_error", "/hop?to={other}/second&to=/redirect?to={other}/third", "szWebFilters=127.0.0.1\n", {},
         "wait-title Hop Page\nwait-painted\npicture {hop_picture}\nclick px 20 18\nwait-title Access Error\n"
         "wait-painted\n"
         "picture {picture_first}\ncommand 40186\nwait-title Hop Page\nwait-painted\nclick px 20 118\n"
         "wait-title Access Error\n",
         {"title: Access Error"}, {"GET /hop", "GET /redirect"}, {"GET /second", "GET /third"},
         {"Invalid Access Detected!"}},
        // The same with the enhanced engine off (group 8, 17): the list
        // still holds, for the link and for the redirect.
        {"access_error_engine_off", "/hop?to={other}/second&to=/redirect?to={other}/third",
         "szWebFilters=127.0.0.1\n", {config_command(8, 17, std::string(1, '\x00'))},
         "wait-title Hop Page\nwait-painted\npicture {hop_picture}\nclick px 20 18\nwait-title Access Error\n"
         "wait-painted\n"
         "picture {picture_first}\ncommand 40186\nwait-title Hop Page\nwait-painted\nclick px 20 118\n"
         "wait-title Access Error\n",
         {"title: Access Error"}, {"GET /hop", "GET /redirect"}, {"GET /second", "GET /third"},
         {"refused by the access list"}},
        // The access list as typed in the profile: the partial address and
        // "%DHCPServer%" take the device's network, and the name localhost
        // brings its address, which lets the start page on 127.0.0.1 in; a
        // link to 127.0.0.2 gets the Access Error page.
        {"access_list_normalised", "/hop?to={other}/second", "szWebFilters=0.0.0.25,%DHCPServer%,localhost\n", {},
         "wait-title Hop Page\nwait-painted\npicture {hop_picture}\nclick px 20 18\nwait-title Access Error\n",
         {"title: Hop Page", "title: Access Error"}, {"GET /hop"}, {"GET /second"}, {"Invalid Access Detected!"}},
        // The configured user agent (group 8, 9) on the page, its script and
        // its image, through the engine; the engine's own agent nowhere.
        {"user_agent", "/agent", "", {config_command(8, 9, "TestAgent/1.0")}, "wait-title Agent\n",
         {"title: Agent"}, {"AGENT /agent TestAgent/1.0\n"}, {"QtWebEngine", "AGENT /agent Mozilla"}, {},
         {"AGENT /agent.js TestAgent/1.0\n", "AGENT /agent.png TestAgent/1.0\n"}},
        // The same with the enhanced engine off (group 8, 17): the requests
        // are passed on as the browser made them.
        {"user_agent_pass_through", "/agent", "",
         {config_command(8, 9, "TestAgent/1.0"), config_command(8, 17, std::string(1, '\x00'))}, "wait-title Agent\n",
         {"title: Agent"}, {"AGENT /agent TestAgent/1.0\n"}, {"QtWebEngine", "AGENT /agent Mozilla"}, {},
         {"AGENT /agent.js TestAgent/1.0\n", "AGENT /agent.png TestAgent/1.0\n"}},
        // An image from each of the program's schemes: the schemes' handlers
        // fail both requests; neither is an action of the page.
        {"scheme_requests", "/scheme-images", "", {}, "wait-title Scheme Images\n", {"title: Scheme Images"},
         {"GET /scheme-images"}, {}, {"CHttpHandler ZUM Abort", "CHttpHandler QVS Abort"}},
    };
    return cases;
}

// Runs one row of the table and checks it.
void run_case(const std::string& name) {
    const TableCase* c = nullptr;
    for (const TableCase& row : table())
        if (row.name == name) c = &row;
    ASSERT_NE(c, nullptr) << name;
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    WebHost other;
    ASSERT_TRUE(other.Start(dir, "127.0.0.2"));
    const auto fill = [&](std::string text) {
        text = replace_all(text, "{other}", other.Url(""));
        text = replace_all(text, "{free}", std::to_string(test_support::FreeLoopbackPort()));
        text = replace_all(text, "{hop_picture}", dir.file("hop.png"));
        return replace_all(text, "{picture_first}", picture_path(("web_handler_" + name + "_first.png").c_str()));
    };
    const std::string start = c->start.rfind("http", 0) == 0 ? fill(c->start) : host.Url(fill(c->start));
    const Install install = web_install(dir, start);
    if (!c->profile_extra.empty())
        WriteFileBytes(install.folder + "/Config/profiles.dat",
                       ReadFileBytes(install.folder + "/Config/profiles.dat") + c->profile_extra);
    if (!c->settings.empty()) WriteFileBytes(install.folder + "/Config/TERMCFG.BIN", terminal_config_file(c->settings));
    const std::string picture = picture_path(("web_handler_" + name + ".png").c_str());
    ::unlink(picture.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\n" + fill(c->steps) + "wait-painted\npicture " + picture +
                                    "\ncommand 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    for (const std::string& title : c->titles) EXPECT_NE(r.transcript.find(title), std::string::npos) << r.transcript;
    const std::string seen = host.Seen();
    std::size_t at = 0;
    for (const std::string& s : c->seen) {
        const std::size_t found = seen.find(s, at);
        EXPECT_NE(found, std::string::npos) << "'" << s << "' not seen (in order) by the host:\n" << seen;
        if (found != std::string::npos) at = found + s.size();
    }
    for (const std::string& s : c->seen_any)
        EXPECT_NE(seen.find(s), std::string::npos) << "'" << s << "' not seen by the host:\n" << seen;
    for (const std::string& s : c->not_seen) {
        EXPECT_EQ(seen.find(s), std::string::npos) << s << "\n" << seen;
        EXPECT_EQ(other.Seen().find(s), std::string::npos) << s << "\n" << other.Seen();
    }
    for (const std::string& line : c->logs) EXPECT_NE(r.log.find(line), std::string::npos) << line;
    // Neither scheme was unknown to the engine.
    EXPECT_EQ(r.log.find("Please register the custom scheme"), std::string::npos);
    struct stat st {};
    EXPECT_EQ(::stat(picture.c_str(), &st), 0) << picture;
}

}  // namespace

TEST(WebHandlerProgram, AFormPostReachesTheHostWithItsExactBody) { run_case("form_post"); }
TEST(WebHandlerProgram, A307RepeatsThePostWithItsBody) { run_case("post_307"); }
TEST(WebHandlerProgram, A302TurnsThePostIntoAGet) { run_case("post_302"); }
TEST(WebHandlerProgram, ARefusedPortGetsTheCannotConnectPage) { run_case("refused_port"); }
TEST(WebHandlerProgram, A404WithErrorPagesOnShowsTheNotFoundText) { run_case("not_found_text"); }
TEST(WebHandlerProgram, APageThatNeverAnswersEndsAtTheTwoSecondReceiveTimeOut) { run_case("receive_timeout"); }
TEST(WebHandlerProgram, APageAndARedirectOffTheAccessListGetTheAccessErrorPage) { run_case("access_error"); }
TEST(WebHandlerProgram, WithTheEngineOffALinkAndARedirectOffTheAccessListGetTheAccessErrorPage) {
    run_case("access_error_engine_off");
}
TEST(WebHandlerProgram, ZumAndQvsRequestsOfAPageFailQuietly) { run_case("scheme_requests"); }
TEST(WebHandlerProgram, ANamedAccessListEntryLetsItsAddressInAndRefusesAnother) {
    run_case("access_list_normalised");
}
TEST(WebHandlerProgram, TheConfiguredUserAgentReachesThePageItsScriptAndItsImage) { run_case("user_agent"); }
TEST(WebHandlerProgram, TheConfiguredUserAgentAlsoGoesWithTheEngineOff) { run_case("user_agent_pass_through"); }

namespace {

// The web host over TLS with a certificate of the test's CA, which
// CertList.pem of the install lists; `settings` go to TERMCFG.BIN.
struct TlsWebRun {
    TempDir dir;
    TempDir certs;
    test_support::TestPki pki;
    WebHost host;
    Install install;
    bool Prepare(const test_support::TestCertificate& certificate_of_host, const std::vector<std::string>& settings) {
        pki = test_support::MakeTestPki(certs.path());
        const test_support::TestCertificate& c = certificate_of_host.cert.empty() ? pki.good : certificate_of_host;
        if (!host.Start(dir, "127.0.0.1", c.cert, c.key)) return false;
        install = web_install(dir, host.Url("/"));
        WriteFileBytes(install.folder + "/Config/CertList.pem", ReadFileBytes(pki.ca));
        if (!settings.empty()) WriteFileBytes(install.folder + "/Config/TERMCFG.BIN", terminal_config_file(settings));
        return true;
    }
    // The start page shown and pictured; `first` steps go before the rest.
    WebRun Run(const char* picture_name, const std::string& first = {}) {
        const std::string picture = picture_path(picture_name);
        ::unlink(picture.c_str());
        WebRun r = run_script(dir, install,
                              first + "wait-connected\nwait-title Kelvara Start\nwait-painted\npicture " + picture +
                                  "\ncommand 40027\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
        struct stat st {};
        EXPECT_EQ(::stat(picture.c_str(), &st), 0) << picture;
        return r;
    }
};

const std::string ENGINE_OFF = config_command(8, 17, std::string(1, '\x00'));

}  // namespace

// https with the engine: the browser reaches the page through CONNECT and the
// handler's leaf; the engine checks the host against CertList.pem.
TEST(WebHandlerProgram, AnHttpsPageOfACertListAuthorityLoadsThroughTheHandler) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TlsWebRun t;
    ASSERT_TRUE(t.Prepare({}, {}));
    const WebRun r = t.Run("web_handler_https.png");
    EXPECT_NE(r.log.find("CHttpHandler::Start( " + t.host.Url("/") + " )"), std::string::npos) << r.log;
    EXPECT_NE(t.host.Seen().find("GET /\n"), std::string::npos) << t.host.Seen();
    // The engine of this Qt ignores the flag naming the run CA's key: the
    // browser asks about the handler's leaf, and the program accepts it
    // because the run's CA made it. Recorded, so a Qt that honours the flag shows.
    const bool asked = r.log.find("made by the loopback handler: accepted") != std::string::npos;
    RecordProperty("certificate_error_for_the_handlers_leaf", asked ? "yes" : "no");
    EXPECT_EQ(r.log.find("not made by the loopback handler"), std::string::npos);
}

// With the enhanced engine off (group 8, 17) the browser itself meets the
// host's certificate: one of CertList.pem's authority passes without a
// question; the handler only relays the bytes.
TEST(WebHandlerProgram, WithTheEngineOffTheBrowserChecksTheHostsCertificateAgainstCertList) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TlsWebRun t;
    ASSERT_TRUE(t.Prepare({}, {ENGINE_OFF}));
    const WebRun r = t.Run("web_handler_engine_off_https.png");
    EXPECT_NE(r.log.find("CONNECT 127.0.0.1:" + std::to_string(t.host.port) + " passed on as it is"), std::string::npos)
        << r.log;
    EXPECT_EQ(r.log.find("CHttpHandler::Start("), std::string::npos) << "the engine ran a request of the session";
    EXPECT_NE(r.log.find("verified with the configured authorities"), std::string::npos);
    EXPECT_NE(t.host.Seen().find("GET /\n"), std::string::npos) << t.host.Seen();
}

// The same with a self-signed certificate: the user is asked, Yes pins it.
TEST(WebHandlerProgram, WithTheEngineOffAnUnverifiedCertificateIsAskedAboutAndPinned) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TlsWebRun t;
    test_support::TempDir own;
    const test_support::TestPki other = test_support::MakeTestPki(own.path());
    ASSERT_TRUE(t.Prepare(other.self_signed, {ENGINE_OFF}));
    const WebRun r = t.Run("web_handler_engine_off_pinned.png", "answer yes\n");
    EXPECT_NE(r.transcript.find("could not be verified"), std::string::npos) << r.transcript;
    const std::string pins = ReadFileBytes(t.install.folder + "/Config/SslTrust.txt");
    EXPECT_NE(pins.find("127.0.0.1:" + std::to_string(t.host.port) + " " +
                        test_support::CertificateFingerprint(other.self_signed.cert)),
              std::string::npos)
        << pins;
}

// Two sessions, each with its own access list: the first may reach
// 127.0.0.1, the second only 10.250.0.1, so its start page is refused while
// the first one's loads, and the next-session key shows it.
TEST(WebHandlerProgram, TwoSessionsKeepTheirOwnAccessLists) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/second"));
    WriteFileBytes(install.folder + "/Config/profiles.dat",
                   ReadFileBytes(install.folder + "/Config/profiles.dat") +
                       "szWebFilters=127.0.0.1\n"
                       "[profile]\nserver_ip_address=127.0.0.1\nserver_alias_name=Web2\nport_number=80\n"
                       "telnet_terminal_type=WEB\nszWebAddress=" + host.Url("/third") +
                       "\nszWebFilters=10.250.0.1\nnAutoLaunchSession=2\n");
    WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                   terminal_config_file({config_command(0, 83, std::string(1, '\x02'))}));
    const std::string first = picture_path("web_handler_two_sessions_first.png");
    const std::string second = picture_path("web_handler_two_sessions_second.png");
    ::unlink(first.c_str());
    ::unlink(second.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\nwait-title Second Page\nwait-painted\npicture " + first +
                                    "\nkey Alt+=\nwait-title Access Error\nwait-painted\npicture " + second +
                                    "\ncommand 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    EXPECT_NE(host.Seen().find("GET /second"), std::string::npos) << host.Seen();
    EXPECT_EQ(host.Seen().find("GET /third"), std::string::npos) << "the second session's list was not applied";
    EXPECT_NE(r.log.find("Invalid Access Detected!"), std::string::npos);
}

// Another local program (curl) that finds the handler's port gets 407 and
// reaches nothing.
TEST(WebHandlerProgram, CurlThroughTheHandlerWithoutCredentialsGets407) {
    if (tools_missing() || ::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "python3 or curl is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string script = dir.file("keys.txt");
    BackgroundProgram program;
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\nwait-title Kelvara Start\nwait-title never shown\n"));
    const std::string marker = "Loopback handler listens on 127.0.0.1:";
    ASSERT_TRUE(wait_for_text(program, install.log, marker)) << ReadFileBytes(dir.file("kelvara.out"));
    const std::string log = ReadFileBytes(install.log);
    const int port = std::atoi(log.c_str() + log.find(marker) + marker.size());
    ASSERT_GT(port, 0);
    const std::string out = dir.file("curl.out");
    const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* name;
        std::vector<std::string> extra;
    } cases[] = {
        {"no credentials", {}},
        {"a session without the token", {"--proxy-user", "s0:guess"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-x", proxy};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(host.Url("/third"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ASSERT_EQ(wait_for_exit(pid, SHORT_LIMIT), 0) << c.name;
        EXPECT_EQ(ReadFileBytes(out), "407") << c.name;
    }
    program.Stop();
    EXPECT_EQ(host.Seen().find("GET /third"), std::string::npos) << host.Seen();
}

// A page's WebSocket goes through the handler to its host and back.
TEST(WebHandlerProgram, APagesWebSocketIsRelayedToItsHost) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    test_support::ScriptHost peer;
    ASSERT_TRUE(peer.Start(SOURCE_DIR + "/tools/hosts/websocket_echo_host.py"));
    const Install install = web_install(dir, peer.Url("/page"));
    const std::string picture = picture_path("web_handler_websocket.png");
    ::unlink(picture.c_str());
    const WebRun r = run_script(dir, install,
                                "wait-connected\nwait-title Echo: hello from the page\nwait-painted\npicture " +
                                    picture + "\ncommand 40027\n");
    EXPECT_EQ(r.status, 0) << r.log;
    EXPECT_EQ(r.transcript.find("failed"), std::string::npos) << r.transcript;
    EXPECT_TRUE(peer.WaitFor("message hello from the page", 1000)) << peer.Text();
    EXPECT_NE(r.log.find("WebSocket to " + peer.Url("/ws") + " relayed"), std::string::npos);
}

namespace {

// A number field of /proc/<pid>/status ("Threads", "VmRSS" in kB); -1 when absent.
long status_field(pid_t pid, const char* name) {
    const std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/status");
    const std::size_t at = text.find(std::string("\n") + name + ":");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + std::strlen(name) + 2, nullptr, 10);
}

int connect_to(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

// Regression: any local program could exhaust the handler of every run: one
// thread per connection with no limit or time-out, and bodies read before
// the credentials. 5,000 idle connections and a 60 MiB body without
// credentials leave the program's threads and memory where they were, and
// the page's link still opens the next page.
TEST(WebHandlerProgram, IdleConnectionsAndABodyWithoutCredentialsLeaveThePageWorking) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    TempDir dir;
    WebHost host;
    ASSERT_TRUE(host.Start(dir));
    const Install install = web_install(dir, host.Url("/"));
    const std::string script = dir.file("keys.txt");
    const std::string flooded = dir.file("flooded");
    const std::string picture = picture_path("web_handler_after_flood.png");
    ::unlink(picture.c_str());
    BackgroundProgram program;
    // The flood takes half a minute on a loaded two-core machine: the
    // script's wait for it, and the page waits after it, get longer limits.
    ASSERT_TRUE(start_with_script(program, dir, install, script,
                                  "wait-connected\nwait-limit 300\nwait-file " + flooded + "\nwait-limit 120\n" +
                                      "wait-title Kelvara Start\nwait-painted\npicture " + picture_path("web_handler_before_flood.png") +
                                      "\nclick px 60 220\n" +
                                      "wait-title Second Page\nwait-painted\npicture " + picture +
                                      "\nwait-title never shown\n"));
    const std::string marker = "Loopback handler listens on 127.0.0.1:";
    ASSERT_TRUE(wait_for_text(program, install.log, marker)) << ReadFileBytes(dir.file("kelvara.out"));
    const std::string log = ReadFileBytes(install.log);
    const int port = std::atoi(log.c_str() + log.find(marker) + marker.size());
    ASSERT_GT(port, 0);
    ASSERT_TRUE(wait_for_file_text(host.requests, "GET /\n", WEB_LIMIT, program.pid)) << host.Seen();
    const long threads_before = status_field(program.pid, "Threads");
    const long memory_before = status_field(program.pid, "VmRSS");
    ASSERT_GT(threads_before, 0);

    std::vector<int> idle;
    for (int i = 0; i < 5000; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    const int big = connect_to(port);
    ASSERT_GE(big, 0);
    const std::string head = "POST " + host.Url("/post") + " HTTP/1.1\r\nContent-Length: 62914560\r\n\r\n";
    ASSERT_EQ(::send(big, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    const std::string piece(1 << 20, 'x');
    timeval limit{10, 0};  // a guard against a hang, not a measure
    ::setsockopt(big, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::size_t sent = 0;
    while (sent < 60u << 20) {
        const ssize_t n = ::send(big, piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_LT(sent, 60u << 20) << "the handler took the whole body";
    const long threads_after = status_field(program.pid, "Threads");
    const long memory_after = status_field(program.pid, "VmRSS");

    // With all of that still open, the page's link opens the next page.
    WriteFileBytes(flooded, "");
    EXPECT_TRUE(wait_for_file_text(host.requests, "GET /second", WEB_LIMIT, program.pid)) << host.Seen();
    EXPECT_TRUE(wait_for_file(picture, WEB_LIMIT, program.pid,
                              [](const std::string& bytes) -> std::optional<bool> {
                                  if (bytes.empty()) return std::nullopt;
                                  return true;
                              }));
    program.Stop();
    ::close(big);
    for (int fd : idle) ::close(fd);
    EXPECT_LT(threads_after - threads_before, 20) << threads_before << " -> " << threads_after;
    EXPECT_LT(memory_after - memory_before, 64 * 1024) << "kB: " << memory_before << " -> " << memory_after;
    EXPECT_EQ(host.Seen().find("POST /post"), std::string::npos) << "a request without credentials reached the host";
}

// Regression: a page's WebRTC asked a STUN server on 127.0.0.2 for its
// address over UDP, past the handler and its access list (which holds
// 127.0.0.1 only). WebRTC may use the handler only: the page's gathering
// ends and not one datagram reaches the STUN address, with the enhanced
// engine on and off.
TEST(WebHandlerProgram, WebRtcSendsNothingPastTheHandler) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    for (const bool engine : {true, false}) {
        SCOPED_TRACE(engine ? "engine on" : "engine off");
        TempDir dir;
        WebHost host;
        ASSERT_TRUE(host.Start(dir));
        // The STUN address: a UDP socket of the test's own, port from the kernel.
        const int stun = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(stun, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000002);
        ASSERT_EQ(::bind(stun, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t length = sizeof a;
        ASSERT_EQ(::getsockname(stun, reinterpret_cast<sockaddr*>(&a), &length), 0);
        const std::string target = "127.0.0.2:" + std::to_string(ntohs(a.sin_port));
        const Install install = web_install(dir, host.Url("/webrtc?stun=" + target), "szWebFilters=127.0.0.1\n");
        if (!engine)
            WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                           terminal_config_file({config_command(8, 17, std::string(1, '\x00'))}));
        const std::string picture =
            picture_path(engine ? "web_handler_webrtc_engine_on.png" : "web_handler_webrtc_engine_off.png");
        ::unlink(picture.c_str());
        const WebRun r = run_script(dir, install,
                                    "wait-connected\nwait-title WebRTC Done\nwait-painted\npicture " + picture +
                                        "\ncommand 40027\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.transcript.find("title: WebRTC Done"), std::string::npos) << r.transcript;
        char datagram[2048];
        const ssize_t got = ::recv(stun, datagram, sizeof datagram, MSG_DONTWAIT);
        EXPECT_LT(got, 0) << "a datagram reached the STUN address " << target;
        ::close(stun);
    }
}

// Regression: with the enhanced engine off no access list applied at all.
// A page on the list (127.0.0.1) makes every kind of request to a host off
// it (127.0.0.2): an image, fetch, XHR, a WebSocket and, once those ended,
// a form posted by a click. None reaches that host, with the engine on and
// off; the post ends on the Access Error page.
TEST(WebHandlerProgram, NoKindOfRequestReachesAHostOffTheAccessList) {
    if (tools_missing()) GTEST_SKIP() << "python3 is missing";
    for (const bool engine : {true, false}) {
        SCOPED_TRACE(engine ? "engine on" : "engine off");
        TempDir dir;
        WebHost host;
        ASSERT_TRUE(host.Start(dir));
        WebHost other;
        ASSERT_TRUE(other.Start(dir, "127.0.0.2"));
        const Install install = web_install(dir, host.Url("/reach?to=" + other.Url("")), "szWebFilters=127.0.0.1\n");
        if (!engine)
            WriteFileBytes(install.folder + "/Config/TERMCFG.BIN",
                           terminal_config_file({config_command(8, 17, std::string(1, '\x00'))}));
        const std::string picture =
            picture_path(engine ? "web_handler_reach_engine_on.png" : "web_handler_reach_engine_off.png");
        ::unlink(picture.c_str());
        const WebRun r = run_script(dir, install,
                                    "wait-connected\nwait-title Reach Sent\nwait-painted\npicture " +
                                        dir.file("sent.png") + "\nclick px 20 18\nwait-title Access Error\n" +
                                        "wait-painted\npicture " + picture + "\ncommand 40027\n");
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_NE(r.transcript.find("title: Reach Sent"), std::string::npos) << r.transcript;
        EXPECT_NE(r.transcript.find("title: Access Error"), std::string::npos) << r.transcript;
        EXPECT_NE(host.Seen().find("GET /reach"), std::string::npos) << host.Seen();
        for (const char* path : {"/img.png", "/fetch", "/xhr", "/ws", "/form"})
            EXPECT_EQ(other.Seen().find(path), std::string::npos) << path << " reached 127.0.0.2:\n" << other.Seen();
    }
}
