// The pin file and the peer text of the SSL tunnel as texts, and the trust
// decision on a host whose certificate was not verified, with the question
// answered by the test.
#include "connection/connection_folders.h"
#include "ssl_trust/ssl_trust.h"
#include "connection/wire/ssl_module.h"
#include "platform/files.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <random>

namespace {

// 32 colon-separated pairs, 64 digits and 31 colons, make 95 characters. The letters in FP_A
// matter: they give lower() something to change in the case test.
const std::string FP_A = "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89";
const std::string FP_B = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

// The cast to unsigned char comes first because std::tolower is undefined for negative values
// other than EOF, which a signed char can hold.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Flattens the pins in order, ending each with "|", so one string comparison covers hosts, ports,
// fingerprints, order and count. No pins give "".
std::string pins_text(const std::vector<SslPin>& pins) {
    std::string out;
    for (const SslPin& p : pins) out += p.host + ":" + std::to_string(p.port) + " " + p.fingerprint + "|";
    return out;
}

}  // namespace

TEST(SslPinFile, LinesOfEveryShape) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
        // Counts malformed lines. Blank lines are not among them: the second row has two and
        // expects 0.
        int skipped;
    };
    // The damaged fingerprints differ in kind: substr(3) drops the first pair and leaves 92
    // characters, while 94 characters plus "G" keep the length at 95, so the digit alone is wrong.
    // In "::1:992" the last colon starts the port.
    const Case cases[] = {
        {"one line", "h:23 " + FP_A + "\n", "h:23 " + FP_A + "|", 0},
        {"no final line end, CR LF, blanks", "  h:23 " + FP_A + "\r\n\n   \nk:24\t" + FP_B, "h:23 " + FP_A + "|k:24 " + FP_B + "|", 0},
        {"lower-case fingerprint is upper-cased", "h:23 " + lower(FP_A), "h:23 " + FP_A + "|", 0},
        {"IPv6-looking host keeps its colons", "::1:992 " + FP_A, "::1:992 " + FP_A + "|", 0},
        {"no port", "h " + FP_A, "", 1},
        {"port 0 and port 65536", "h:0 " + FP_A + "\nh:65536 " + FP_A, "", 2},
        {"port not a number", "h:2x " + FP_A, "", 1},
        {"no fingerprint", "h:23", "", 1},
        {"short fingerprint", "h:23 " + FP_A.substr(3), "", 1},
        {"fingerprint with a bad digit", "h:23 " + FP_A.substr(0, 94) + "G", "", 1},
        {"a bad line between good ones", "a:1 " + FP_A + "\njunk\nb:2 " + FP_B, "a:1 " + FP_A + "|b:2 " + FP_B + "|", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at a value no row expects, so a parser that leaves the count unset fails even
        // where 0 is due.
        int skipped = -1;
        EXPECT_EQ(pins_text(Parse_ssl_pins(c.text, &skipped)), c.expected);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(SslPeerText, TheShapeTheTcpLibraryMakes) {
    struct Case {
        const char* text;
        bool ok;
        int session;
        // The port in the text is hexadecimal: "1BB" is 443. "10000" is 65536, one more than 16
        // bits hold, and is refused.
        unsigned port;
        const char* host;
    };
    const Case cases[] = {
        {"1;1BB:127.0.0.1", true, 1, 0x1BB, "127.0.0.1"},
        {"4;ffff:host.example", true, 4, 0xFFFF, "host.example"},
        {"1;17:", false, 0, 0, ""},
        {"1;0:h", false, 0, 0, ""},
        {"1;10000:h", false, 0, 0, ""},
        {";17:h", false, 0, 0, ""},
        {"1:17;h", false, 0, 0, ""},
        {"1;17:two words", false, 0, 0, ""},
        {"123456789;17:h", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SslPeerText parsed;
        ASSERT_EQ(Parse_ssl_peer_text(c.text, &parsed), c.ok);
        // On refusal the test makes no demand on the contents of parsed.
        if (!c.ok) continue;
        EXPECT_EQ(parsed.session, c.session);
        EXPECT_EQ(parsed.port, c.port);
        EXPECT_STREQ(parsed.host, c.host);
    }
    // The longest host accepted is 128 bytes; one more must fail the parse, since a shortened name
    // would be a different host.
    const std::string longest = "1;17:" + std::string(128, 'h');
    SslPeerText parsed;
    EXPECT_TRUE(Parse_ssl_peer_text(longest.c_str(), &parsed));
    EXPECT_FALSE(Parse_ssl_peer_text((longest + "h").c_str(), &parsed)) << "a host of 129 bytes is cut nowhere";
    EXPECT_FALSE(Parse_ssl_peer_text(nullptr, &parsed));
}

TEST(SslPeerText, RandomBytesStayInRange) {
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 random(4321);
    for (int round = 0; round < 5000; ++round) {
        // Odd rounds begin with a valid session and port, so the random bytes reach the host
        // check; pure noise would nearly always fail before it.
        std::string text = round % 2 ? "1;17:" : "";
        const int length = static_cast<int>(random() % 160);
        // Yields bytes 1 to 255. A zero would end the text early at c_str().
        for (int i = 0; i < length; ++i) text += static_cast<char>(1 + random() % 255);
        SslPeerText parsed;
        if (Parse_ssl_peer_text(text.c_str(), &parsed)) {
            ASSERT_GT(parsed.port, 0u);
            ASSERT_LE(parsed.port, 0xFFFFu);
            ASSERT_LT(std::strlen(parsed.host), sizeof parsed.host);
        }
        int skipped = 0;
        for (const SslPin& pin : Parse_ssl_pins(text + "\n" + text, &skipped)) ASSERT_EQ(pin.fingerprint.size(), 95u);
    }
}

// Runs the trust decision against a temporary config folder, with a handler that records message
// boxes and answers them from the answer member. A test sets answer and peer first, then reads
// boxes and the pin file.
class SslTrustDecision : public ::testing::Test {
protected:
    void SetUp() override {
        Set_connection_config_folder(config.path());
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            boxes.push_back(box);
            // The low four bits of the flags hold the button set. A Yes/No question gets the
            // test's answer, other boxes get OK.
            return (box.flags & 0xF) == MB_YESNO ? answer : IDOK;
        });
        std::snprintf(peer.reason, sizeof peer.reason, "%s", "self-signed certificate");
        std::snprintf(peer.subject, sizeof peer.subject, "%s", "CN=host");
        std::snprintf(peer.issuer, sizeof peer.issuer, "%s", "CN=host");
        std::snprintf(peer.fingerprint, sizeof peer.fingerprint, "%s", FP_A.c_str());
    }
    void TearDown() override {
        // The handler captures this, so it must be gone before the fixture is destroyed.
        SetMessageBoxHandler({});
        ClearQueuedMessageBoxes();
        Set_connection_config_folder("");
    }
    test_support::TempDir config;
    std::vector<PlatformMessageBox> boxes;
    // Defaults to No, so trust has to be granted explicitly by a test.
    int answer = IDNO;
    SslPeerVerification peer;
};

TEST_F(SslTrustDecision, AnswersAndPins) {
    struct Case {
        const char* name;
        std::string pins_before;  // file contents, "" for no file
        int answer;
        bool accepted;
        int box;                  // buttons of the box shown (MB_OK, MB_YESNO), -1 none
        std::string pins_after;
    };
    const std::string pin_a = "Host.Example:992 " + FP_A + "\n";
    const std::string pin_b = "host.example:992 " + FP_B + "\n";
    const std::string other = "other:23 " + FP_B + "\n";
    // The answers are chosen against the expected result: the pinned row answers No yet is
    // accepted, and the changed certificate answers Yes yet is refused, so the pin decides there.
    // The Yes row starts with another host's pin to show that the new line is appended and the old
    // one kept.
    const Case cases[] = {
        {"unknown host, No", "", IDNO, false, MB_YESNO, ""},
        {"unknown host, Yes pins it", other, IDYES, true, MB_YESNO, other + "host.example:992 " + FP_A + "\n"},
        {"pinned (host compared without case)", pin_a, IDNO, true, -1, pin_a},
        {"pinned for another port: asked", "host.example:993 " + FP_A + "\n", IDNO, false, MB_YESNO,
         "host.example:993 " + FP_A + "\n"},
        {"another certificate pinned: refused", pin_b, IDYES, false, MB_OK, pin_b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so boxes and pin file are reset for each; otherwise a pin
        // saved by one row would decide the next.
        boxes.clear();
        answer = c.answer;
        const std::string path = config.file(SSL_TRUST_FILE);
        DeleteFilePath(path);
        if (!c.pins_before.empty()) test_support::WriteFileBytes(path, c.pins_before);
        EXPECT_EQ(Decide_unverified_ssl_host(0, "host.example", 992, peer), c.accepted);
        // Must stop the test on a mismatch, because boxes[0] is read below.
        ASSERT_EQ(boxes.size(), c.box >= 0 ? 1u : 0u);
        if (c.box >= 0) {
            EXPECT_EQ(static_cast<int>(boxes[0].flags & 0xF), c.box);
            const std::string text = Utf16ToUtf8(boxes[0].text);
            EXPECT_NE(text.find(FP_A), std::string::npos) << text;
            EXPECT_NE(text.find("host.example:992"), std::string::npos) << text;
            if (c.box == static_cast<int>(MB_OK)) EXPECT_NE(text.find(path), std::string::npos) << "names the file: " << text;
            else EXPECT_NE(text.find("self-signed certificate"), std::string::npos) << text;
        }
        // A refused host must not even leave an empty pin file behind.
        if (c.pins_after.empty()) {
            EXPECT_FALSE(FileExists(path));
        } else {
            EXPECT_EQ(test_support::ReadFileBytes(path), c.pins_after);
        }
    }
}

TEST_F(SslTrustDecision, PinFileIsTheUsersOnly) {
    // Yes makes the decision create the pin file, whose mode is then checked.
    answer = IDYES;
    ASSERT_TRUE(Decide_unverified_ssl_host(0, "h", 23, peer));
    struct stat st {};
    ASSERT_EQ(::stat(config.file(SSL_TRUST_FILE).c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SslTrustDecision, NoFingerprintIsNeverTrusted) {
    answer = IDYES;
    // An empty fingerprint leaves nothing to show or pin, so the host is refused without a
    // question, although the answer would have been Yes.
    peer.fingerprint[0] = 0;
    EXPECT_FALSE(Decide_unverified_ssl_host(0, "h", 23, peer));
    EXPECT_TRUE(boxes.empty());
}
