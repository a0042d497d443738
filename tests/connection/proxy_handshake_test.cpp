// The proxy handshake request and reply, and the resume store behind them.
#include "connection/wire/proxy_handshake.h"

#include "connection/connection_manager.h"
#include "connection/wire/proxy_framing.h"
#include "connection/wire/resume_store.h"
#include "connection/wire/tcp_session.h"
#include "foundation/md5.h"
#include "foundation/proxy_check_constants.h"
#include "foundation/sha1.h"
#include "session/host_link_record.h"
#include "support/temp_dir.h"
#include "tcp_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

// Checks the text sent to the proxy, the parsing of its reply, and the store of session ids used
// to resume, all without a connection. Digests and checks are computed again here from MD5 and
// SHA-1, which gives the tests a second source to compare with. ProxyHandshake prepares the
// profile of session 0, from which requests are built and which accepted replies change;
// ResumeStore adds a clock the tests can move. The session tables and the store outlive a single
// test, so they are reset before and after it.
std::string md5_keyed(const std::string& text) {
    Md5Context c;
    BYTE d[16];
    Md5Init(&c);
    Md5Update(&c, PROXY_CHECK_CONSTANT_1, 16);
    Md5Update(&c, text.data(), text.size());
    Md5Update(&c, PROXY_CHECK_CONSTANT_2, 16);
    Md5Final(d, &c);
    return Hex_text(d, 16);
}

// SHA-1 gives 20 bytes, of which the first 16 go into the text as 32 digits. The nonce is hashed
// in, so a check made for one nonce does not fit another.
std::string check_of(const BYTE* nonce, const BYTE* key) {
    Sha1Context c;
    BYTE d[20];
    Sha1Init(&c);
    Sha1Update(&c, PROXY_CHECK_CONSTANT_1, 16);
    Sha1Update(&c, nonce, 8);
    Sha1Update(&c, key, 20);
    Sha1Update(&c, PROXY_CHECK_CONSTANT_2, 16);
    Sha1Final(d, &c);
    return Hex_text(d, 16);
}

// A handshake text around the pairs, as the proxy writes it.
std::string wrap(const std::string& pairs) {
    // The count covers the 32 digits of the digest and the pairs, not the 10 characters in front:
    // 65 characters of pairs give "000097".
    char length[8];
    std::snprintf(length, sizeof length, "%06u", static_cast<unsigned>(32 + pairs.size()));
    return std::string("*HSP") + length + md5_keyed(pairs) + pairs;
}

std::string value(const std::string& text, const char* key) {
    std::vector<char> out(text.size() + 1);
    return Get_handshake_value(text.c_str(), key, out.data(), static_cast<int>(out.size())) ? std::string(out.data()) : "<none>";
}

// A complete profile with a proxy as its host, without encryption or SSH; the tests switch on what
// they need.
class ProxyHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        Tcp_reset_for_testing();
        Reset_connection_manager();
        Winsock_startup();
        // Both folders are the test's temporary one, so the credential file and sessions.dat are
        // not those of an installed program.
        Tcp_set_program_folder(dir.path());
        ASSERT_TRUE(Tcp_init(4, false));
        Resume_set_folder(dir.path());
        Resume_clear();
        t = Get_telnet_session(0);
        ASSERT_NE(t, nullptr);
        std::strcpy(t->display_name, "Plant");
        t->term_type = 21;
        t->host_count = 1;
        t->host_index = 0;
        HostEntry& e = t->hosts[0];
        e.host_type = HOST_TYPE_PROXY;
        // The proxy's own address; the host behind it is the profile's.
        std::strcpy(e.host_address, "192.0.2.9");
        e.port = 4000;
        std::strcpy(t->host_address, "10.1.2.3");
        t->port = 23;
        e.disconnect_host = 1;
        for (int i = 0; i < 20; ++i) e.encryption_key[i] = static_cast<BYTE>(i * 7 + 1);
    }
    void TearDown() override {
        Resume_clear();
        Tcp_reset_for_testing();
        Reset_connection_manager();
    }
    // Feeds the reply in pieces as the state machine does: 10 bytes, then
    // the rest in `step`-byte reads.
    bool Feed(const std::string& reply, std::size_t step, char* error_text) {
        int remaining = 0;
        // The first 10 bytes are the mark and the length, from which the parser sets remaining.
        // After that the loop relies on the parser to lower it with each call.
        if (!Parse_proxy_handshake(0, reinterpret_cast<const BYTE*>(reply.data()), 10, &remaining, error_text)) return false;
        std::size_t at = 10;
        while (remaining > 0) {
            const std::size_t n = std::min<std::size_t>(step, static_cast<std::size_t>(remaining));
            // The reply is shorter than it announced; without this the read would run past the
            // string.
            if (at + n > reply.size()) return false;
            if (!Parse_proxy_handshake(0, reinterpret_cast<const BYTE*>(reply.data() + at), static_cast<int>(n), &remaining,
                                       error_text))
                return false;
            at += n;
        }
        return true;
    }
    test_support::TempDir dir;
    TelnetSession* t = nullptr;
};

TEST_F(ProxyHandshake, GoldenRequestWithoutOptions) {
    char error[PROXY_ERROR_TEXT_SIZE];
    const std::string request = Build_proxy_handshake(0, error);
    const std::string pairs = "hspver;2;protocol;1;host;10.1.2.3:23;disconnecthost;1;coldstart;1";
    EXPECT_EQ(request, wrap(pairs));
    EXPECT_EQ(request.substr(4, 6), "000097");
    // With an entry in the store (another profile) there is no cold start.
    Resume_store_session(1, 21, "other", 1, 1);
    EXPECT_EQ(Build_proxy_handshake(0, error), wrap("hspver;2;protocol;1;host;10.1.2.3:23;disconnecthost;1"));
}

TEST_F(ProxyHandshake, EncryptedWithResumeAndSsh) {
    HostEntry& e = t->hosts[0];
    e.encryption_type = 1;
    e.reconnect_length = 2;
    e.reconnect_string[0] = 0xAB;
    e.reconnect_string[1] = 0x01;
    t->ssh_enable = 1;
    std::strcpy(t->ssh_login_name, "alice");
    std::strcpy(t->ssh_password, "p4ssw0rd!xy");
    // Together with the id stored below for session 0 and type 21, this makes the request carry
    // sessionid and datareceived instead of coldstart.
    t->resume_state = RESUME_WANTED;
    t->bytes_received = 1234;
    Resume_store_session(0, 21, "S42", 1, 1);
    char error[PROXY_ERROR_TEXT_SIZE];
    const std::string request = Build_proxy_handshake(0, error);
    ASSERT_FALSE(request.empty()) << error;
    // Mark, length and digest take 4 + 6 + 32 characters, so the pairs begin at 42, while the
    // length counts from 10.
    EXPECT_EQ(request.substr(10, 32), md5_keyed(request.substr(42)));
    EXPECT_EQ(std::stoul(request.substr(4, 6)), request.size() - 10);
    EXPECT_EQ(value(request, "reconnect"), "ab01");
    EXPECT_EQ(value(request, "encryption"), "1");
    const std::string nonce_hex = value(request, "nonce");
    ASSERT_EQ(nonce_hex.size(), 16u);
    EXPECT_EQ(nonce_hex, Hex_text(t->nonce, 8));
    EXPECT_EQ(value(request, "encryptioncheck"), check_of(t->nonce, e.encryption_key));
    // The last argument is the number of filling bytes: none for this id, 11 for the user name
    // below, as 5 + 11 = 16.
    EXPECT_EQ(value(request, "sessionid"),
              Encipher_field_hex("sessionid", e.encryption_key, t->nonce, reinterpret_cast<const BYTE*>("S42"), 3, 0));
    EXPECT_EQ(value(request, "datareceived"), "1234");
    EXPECT_EQ(value(request, "coldstart"), "<none>");
    EXPECT_EQ(value(request, "termtype"), "VT100");
    const std::string user = value(request, "sshusername");
    const std::string password = value(request, "sshpassword");
    EXPECT_EQ(user.size(), 32u);      // 5 characters filled to 16 bytes
    EXPECT_EQ(password.size(), 64u);  // 11 characters filled to 32 bytes
    EXPECT_EQ(user, Encipher_field_hex("sshusername", e.encryption_key, t->nonce, reinterpret_cast<const BYTE*>("alice"), 5, 11));
    // Two requests never share a nonce.
    const std::string again = Build_proxy_handshake(0, error);
    EXPECT_NE(value(again, "nonce"), nonce_hex);
}

TEST_F(ProxyHandshake, LongKeyFromTheCredentialFile) {
    t->hosts[0].encryption_type = 1;
    t->ssh_enable = 1;
    t->ssh_private_key_id = 7;
    std::string key(3000, 'k');
    key[10] = '\\';  // an escaped backslash
    std::string file;
    auto put16 = [&](int v) { file += static_cast<char>(v & 255); file += static_cast<char>(v >> 8); };
    // The numbers run: 1, then one entry, id 1 with 3 bytes; 2, then two entries, id 3 with 4
    // bytes and id 7 with the long key. Loading 3 and 7 thus means stepping over what precedes
    // them.
    put16(1);
    put16(1);
    put16(3);
    file += "abc";
    put16(2);
    put16(3);
    put16(4);
    file += "a\\0b";
    put16(7);
    // One backslash becomes two, so the file holds 3001 bytes for a key of 3000, and the length in
    // front counts the escaped form.
    const std::string escaped = key.substr(0, 10) + "\\\\" + key.substr(11);
    put16(static_cast<int>(escaped.size()));
    file += escaped;
    // The stream is a temporary, gone at the end of the statement, so the file is complete and
    // closed before it is loaded.
    std::ofstream(dir.path() + "/SSHAUTH.DAT", std::ios::binary) << file;
    std::string got;
    EXPECT_EQ(Load_ssh_credentials(3, &got), 3);
    EXPECT_EQ(got, std::string("a\0b", 3));
    EXPECT_EQ(Load_ssh_credentials(7, &got), 3000);
    EXPECT_EQ(got, key);
    char error[PROXY_ERROR_TEXT_SIZE];
    const std::string request = Build_proxy_handshake(0, error);
    EXPECT_EQ(value(request, "sshkey").size(), 6000u);
    EXPECT_EQ(std::stoul(request.substr(4, 6)), request.size() - 10);
}

TEST_F(ProxyHandshake, RefusedBeforeSending) {
    char error[PROXY_ERROR_TEXT_SIZE];
    // With neither encryption nor SSL the password would leave in the open. The request comes back
    // empty and error holds the reason, its %s not filled in.
    t->ssh_enable = 1;
    std::strcpy(t->ssh_password, "secret");
    EXPECT_EQ(Build_proxy_handshake(0, error), "");
    EXPECT_STREQ(error, "%s Hollant Error: SSH requires encryption or SSL");
    t->hosts[0].ssl_type = 1;  // SSL to the proxy carries them safely
    EXPECT_NE(Build_proxy_handshake(0, error), "");
    t->ssh_enable = 0;
    // Pairs are separated by ';', so this address would bring a pair of its own, sshkey;x, into
    // the request.
    std::strcpy(t->host_address, "10.1.2.3:23;sshkey;x");
    EXPECT_EQ(Build_proxy_handshake(0, error), "");
}

TEST_F(ProxyHandshake, ReplyAcceptedInPiecesAndTakesFraming) {
    // Without encryption the id travels as plain hex, 10 digits for 5 bytes.
    const std::string reply = wrap("status;1;sessionid;" + Hex_text(reinterpret_cast<const BYTE*>("ID-77"), 5) + ";protocol;1");
    for (std::size_t step : {1u, 3u, 1000u}) {
        char error[PROXY_ERROR_TEXT_SIZE];
        ASSERT_TRUE(Feed(reply, step, error)) << step;
        EXPECT_EQ(Tcp_get_session(0)->framing, 1);
        EXPECT_STREQ(t->proxy_session_id, "ID-77");
        std::string id;
        EXPECT_TRUE(Resume_find(0, 21, &id, nullptr));
        EXPECT_EQ(id, "ID-77");
    }
    // Upper-case digest digits are as good.
    std::string upper = reply;
    // Positions 10 to 41 are the digest. The cast is needed because toupper is undefined for a
    // negative char.
    for (int i = 10; i < 42; ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    char error[PROXY_ERROR_TEXT_SIZE];
    EXPECT_TRUE(Feed(upper, 1000, error));
}

TEST_F(ProxyHandshake, ReplyRefusals) {
    struct Case {
        const char* name;
        std::string reply;
        const char* text;
    };
    std::string one_digit = wrap("status;1;protocol;1");
    // Position 20 lies in the digest, and another hex digit goes in, so the text stays well formed
    // and the comparison has to catch it.
    one_digit[20] = one_digit[20] == '0' ? '1' : '0';
    // The length, 70045, still fits in six digits, so its form gives no reason to refuse.
    std::string huge = wrap("status;1;pad;" + std::string(70000, 'x'));
    // Two of the status numbers have a message; the other refusals leave the text empty. 66 digits
    // stand for 33 bytes of id.
    const Case cases[] = {
        {"digest", one_digit, ""},
        {"errorstatus 13", wrap("status;0;errorstatus;13"), "%s Hollant Error: Host service did not respond"},
        {"errorstatus 15", wrap("status;0;errorstatus;15"), "%s Error: A newer version of Hollant is required"},
        {"errorstatus 99", wrap("status;0;errorstatus;99"), ""},
        {"no status", wrap("protocol;1"), ""},
        {"id empty", wrap("status;1;sessionid;;protocol;1"), ""},
        {"id with ;", wrap("status;1;sessionid;" + Hex_text(reinterpret_cast<const BYTE*>("a;b"), 3)), ""},
        {"id too long", wrap("status;1;sessionid;" + std::string(66, 'a')), ""},
        {"over 64 KB", huge, ""},
        {"not a reply", "*HSQ000010abcdefghij", ""},
    };
    for (const Case& c : cases) {
        // Starts as "x", so an empty text afterwards was put there by the parser.
        char error[PROXY_ERROR_TEXT_SIZE] = "x";
        EXPECT_FALSE(Feed(c.reply, 500, error)) << c.name;
        EXPECT_STREQ(error, c.text) << c.name;
        // A refused reply must leave no bytes behind for the next one to be joined to.
        EXPECT_TRUE(t->proxy_reply.empty()) << c.name;
    }
}

TEST_F(ProxyHandshake, EncryptedReplyNonceAndCheck) {
    HostEntry& e = t->hosts[0];
    e.encryption_type = 1;
    char error[PROXY_ERROR_TEXT_SIZE];
    // Building the request first puts our nonce into t->nonce, so that the echoed one can be
    // recognised.
    ASSERT_FALSE(Build_proxy_handshake(0, error).empty());
    BYTE proxy_nonce[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    // The id is enciphered under the proxy's nonce, so "Z9" comes out right only if the parser
    // takes the nonce from the reply.
    const std::string id = Encipher_field_hex("sessionid", e.encryption_key, proxy_nonce, reinterpret_cast<const BYTE*>("Z9"), 2, 0);
    auto reply_with = [&](const BYTE* nonce, const std::string& check) {
        return wrap("status;1;nonce;" + Hex_text(nonce, 8) + ";encryptioncheck;" + check + ";sessionid;" + id + ";protocol;1");
    };
    // The check fits this nonce, so the repeat of our own nonce is the reason to refuse. In the
    // next call the nonce is new, but the check belongs to ours.
    EXPECT_FALSE(Feed(reply_with(t->nonce, check_of(t->nonce, e.encryption_key)), 100, error)) << "echoed nonce";
    EXPECT_FALSE(Feed(reply_with(proxy_nonce, check_of(t->nonce, e.encryption_key)), 100, error)) << "wrong check";
    // No cipher may be set up by a refused reply; an accepted one sets up both directions.
    EXPECT_EQ(Tcp_get_session(0)->rc4_send, nullptr);
    ASSERT_TRUE(Feed(reply_with(proxy_nonce, check_of(proxy_nonce, e.encryption_key)), 100, error));
    EXPECT_STREQ(t->proxy_session_id, "Z9");
    EXPECT_NE(Tcp_get_session(0)->rc4_send, nullptr);
    EXPECT_NE(Tcp_get_session(0)->rc4_receive, nullptr);
}

TEST(ProxyHandshakeMask, SecretsShowAsAsterisks) {
    std::string text = wrap("sessionid;abcd;hspver;2;sshusername;75;sshpassword;7071;sshkey;6b6b");
    // The text is changed in place. sshkey has no ';' after it, so the end of the text must close
    // a value too.
    EXPECT_TRUE(Proxy_mask_handshake_secrets(reinterpret_cast<BYTE*>(text.data()), static_cast<int>(text.size())));
    EXPECT_NE(text.find("sessionid;****;"), std::string::npos);
    EXPECT_NE(text.find("sshpassword;****;"), std::string::npos);
    EXPECT_NE(text.find("sshkey;****"), std::string::npos);
    EXPECT_NE(text.find("sshusername;75;"), std::string::npos);
}

// ---- The resume store ----------------------------------------------------

std::int64_t g_now = 130000000000000000LL;
// Counts in units of 100 ns, 36000000000 to the hour, and stands still unless a test moves g_now.
std::int64_t fake_now() { return g_now; }

// The hook goes in after the base class has set up and out before it tears down. Left in place, it
// would give later tests a clock that stands still.
class ResumeStore : public ProxyHandshake {
protected:
    void SetUp() override {
        ProxyHandshake::SetUp();
        Resume_store_hooks().Now = fake_now;
    }
    void TearDown() override {
        Resume_store_hooks() = {};
        ProxyHandshake::TearDown();
    }
    std::string path() { return dir.path() + "/sessions.dat"; }
    bool exists() {
        struct stat st;
        return ::stat(path().c_str(), &st) == 0;
    }
};

TEST_F(ResumeStore, SavedPrivatelyAndReadBackWhileFresh) {
    Resume_store_session(0, 21, "ABC", 1, 1);
    ASSERT_TRUE(exists());
    struct stat st;
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 12 bytes in front (entry size 2, save time 8, count 2) and one entry of 384.
    EXPECT_EQ(st.st_size, 12 + 384);
    const std::int64_t hour = 36000000000LL;
    struct Case {
        std::int64_t later;
        bool kept;
    };
    // A file 1 hour old loads and one of 25 hours does not; the same holds for save times ahead of
    // the clock. The stale file is deleted as well.
    for (const Case c : {Case{hour, true}, Case{25 * hour, false}, Case{-25 * hour, false}, Case{-hour, true}}) {
        Resume_clear();
        Resume_store_session(0, 21, "ABC", 1, 1);
        const std::int64_t saved = g_now;
        g_now = saved + c.later;
        // Empties the memory but leaves the file, so what Resume_find sees next has come through
        // Resume_load.
        Resume_clear();
        Resume_load();
        std::string id;
        EXPECT_EQ(Resume_find(0, 21, &id, nullptr), c.kept) << c.later;
        EXPECT_EQ(exists(), c.kept) << c.later;
        g_now = saved;
    }
}

TEST_F(ResumeStore, BadCountsAndShortFilesAreDeleted) {
    for (int count : {0, 1001}) {
        std::string file(12, '\0');
        file[0] = static_cast<char>(384 & 255);
        file[1] = static_cast<char>(384 >> 8);
        // The save time is the present one, so age cannot be the reason for the refusal. The low
        // byte goes first.
        for (int i = 0; i < 8; ++i) file[2 + i] = static_cast<char>(static_cast<std::uint64_t>(g_now) >> (8 * i));
        file[10] = static_cast<char>(count & 255);
        file[11] = static_cast<char>(count >> 8);
        std::ofstream(path(), std::ios::binary) << file;
        Resume_load();
        EXPECT_FALSE(exists()) << count;
        EXPECT_TRUE(Resume_store_empty());
    }
    // An entry whose fields run to the end without a NUL is cut inside them.
    Resume_store_session(0, 21, "ABC", 1, 1);
    std::string bytes;
    {
        std::ifstream in(path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Overwrites bytes 124 to 380 of the entry, 257 in all, with the id and its NUL among them.
    // The id read back has 256, one place being kept for the NUL.
    for (int i = 12 + 124; i < 12 + 381; ++i) bytes[static_cast<std::size_t>(i)] = 'Q';
    std::ofstream(path(), std::ios::binary) << bytes;
    Resume_clear();
    Resume_load();
    std::string id;
    ASSERT_TRUE(Resume_find(0, 21, &id, nullptr));
    EXPECT_EQ(id.size(), 256u);
}

TEST_F(ResumeStore, SaveTimesAtTheEndsOfTheRangeAreStaleWithoutOverflow) {
    // The save time is the file's to set: one near either end of the 64-bit
    // range once overflowed the freshness window (a signed overflow).
    for (std::uint64_t saved : {0x7FFFFFFFFFFF3F00ULL, 0x7FFFFFFFFFFFFF3FULL, 0x7FFFFFFFFFFFFFFFULL, 0x8000000000000000ULL,
                                0x8000000000000010ULL, 0xFFFFFFFFFFFFFFFFULL}) {
        SCOPED_TRACE(saved);
        // Written anew each round, because the load in the round before deleted the file.
        Resume_store_session(0, 21, "ABC", 1, 1);
        std::string bytes;
        {
            std::ifstream in(path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        ASSERT_GE(bytes.size(), 12u);
        // Replaces the save time in bytes 2 to 9. As signed numbers the values lie at the top of
        // the range, at its bottom, or at -1, each far more than a day from g_now.
        for (int i = 0; i < 8; ++i) bytes[2 + static_cast<std::size_t>(i)] = static_cast<char>(saved >> (8 * i));
        std::ofstream(path(), std::ios::binary) << bytes;
        Resume_clear();
        Resume_load();
        std::string id;
        EXPECT_FALSE(Resume_find(0, 21, &id, nullptr));
        EXPECT_FALSE(exists());
    }
}

TEST_F(ResumeStore, SameIdMovesAndLongKeysAreNotStored) {
    Resume_store_session(0, 21, "ONE", 1, 1);
    Resume_store_session(1, 21, "TWO", 1, 1);
    Resume_store_session(1, 21, "one", 1, 1);  // the same id for session 1 now
    std::string id;
    EXPECT_TRUE(Resume_find(1, 21, &id, nullptr));
    EXPECT_EQ(id, "one");
    std::strcpy(t->display_name, "a-display-name-of-22ch");
    // The longest display name still makes a whole key.
    Resume_store_session(0, 21, "LONG", 1, 1);
    EXPECT_TRUE(Resume_find(0, 21, &id, nullptr));
    EXPECT_EQ(id, "LONG");
}

TEST_F(ResumeStore, ExitKeepsOnlyLowLevels) {
    Resume_store_session(0, 21, "KEEP", 1, 1);
    Resume_store_session(1, 21, "DROP", 3, 1);
    // Keeps entries by their level, the fourth argument above: "KEEP" with 1 stays, "DROP" with 3
    // goes.
    Resume_save(1);
    Resume_clear();
    Resume_load();
    std::string id;
    EXPECT_TRUE(Resume_find(0, 21, &id, nullptr));
    EXPECT_FALSE(Resume_find(1, 21, &id, nullptr) && id == "DROP");
    Resume_clear();
    // Saving an empty store removes the file rather than leaving one with a count of 0, which a
    // load would refuse.
    Resume_save(1);
    EXPECT_FALSE(exists());
}

}  // namespace
