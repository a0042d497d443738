/*
 * Checks the SHA-1, MD5 and RC4 code against published test vectors and against the calling rules
 * its users depend on. The digest tests run contexts through Init, Update and Final and compare
 * the result as lower-case hex; they also cover input fed in pieces, reuse of a context and the
 * carry in the bit counter. The RC4 tests encrypt zero bytes to expose the bare keystream, then
 * check that a state carries over between calls. The last test rebuilds the derived key by hand
 * and compares keystreams.
 */
#include "foundation/cipher_constants.h"
#include "foundation/md5.h"
#include "foundation/rc4.h"
#include "foundation/sha1.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const BYTE* bytes, std::size_t length) {
    std::string out;
    // Room for two hex digits and the terminator that snprintf writes.
    char two[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

// Init must come before Update, and Final writes the digest through its first argument. Each call
// uses its own context, so nothing carries over from one message to the next.
std::string sha1_hex(const std::string& data) {
    Sha1Context context;
    Sha1Init(&context);
    Sha1Update(&context, data.data(), data.size());
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Final(digest, &context);
    return hex(digest, sizeof digest);
}

// Follows the same sequence as sha1_hex, with a 16-byte digest that becomes 32 hex characters.
std::string md5_hex(const std::string& data) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, data.data(), data.size());
    BYTE digest[MD5_DIGEST_LENGTH];
    Md5Final(digest, &context);
    return hex(digest, sizeof digest);
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

struct DigestCase {
    const char* name;
    std::string input;
    const char* expected;
};

}  // namespace

// The "two blocks" message is 56 bytes: with one padding byte and the eight-byte length it needs
// 65, just over one 64-byte block. The repeated text is 640 bytes, exactly ten blocks, so its
// padding falls in a block of its own.
TEST(Sha1, FipsAndRfc3174Vectors) {
    const DigestCase cases[] = {
        {"empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"one million a", std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"rfc3174 test 4", repeat("0123456701234567012345670123456701234567012345670123456701234567", 10),
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha1_hex(c.input), c.expected);
    }
}

// Lengths run from 0 to 80 bytes. The 62-byte alphanumeric text leaves no room for the padding
// byte and length in its first block, and the 80 digits fill one block and start a second.
TEST(Md5, Rfc1321TestSuite) {
    const DigestCase cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"alphabet", "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"alphanumeric", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"eighty digits", repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(md5_hex(c.input), c.expected);
    }
}

// Feeding the same data in pieces of any size must give the digest of one call:
// pieces that straddle block boundaries, empty pieces, single bytes.
TEST(Digests, DataFedInPiecesGivesTheSameDigest) {
    std::mt19937 random(1234);
    std::string data(1000, '\0');
    // The conversion keeps the low byte of each random number, so the data includes zero bytes and
    // values above 0x7F.
    for (char& c : data) c = char(random());
    const std::string whole_sha1 = sha1_hex(data);
    const std::string whole_md5 = md5_hex(data);

    // Each pattern is repeated until the 1000 bytes are used up. {55, 1, 8} adds up to one 64-byte
    // block, {63} and {65} drift across the block boundaries, and {999} leaves a single byte for
    // the second call. A pattern needs at least one nonzero size, or the loop below would not end.
    const std::vector<std::vector<std::size_t>> splits = {
        {1}, {63}, {64}, {65}, {0, 7, 0, 120}, {55, 1, 8}, {999},
    };
    for (const auto& pattern : splits) {
        Sha1Context sha;
        Md5Context md5;
        Sha1Init(&sha);
        Md5Init(&md5);
        std::size_t at = 0, k = 0;
        while (at < data.size()) {
            // The index wraps around the pattern, and the last piece is clipped to what is left:
            // with {63}, fifteen pieces cover 945 bytes and the last one gets 55.
            const std::size_t n = std::min(pattern[k++ % pattern.size()], data.size() - at);
            Sha1Update(&sha, data.data() + at, n);
            Md5Update(&md5, data.data() + at, n);
            at += n;
        }
        BYTE d1[SHA1_DIGEST_LENGTH], d2[MD5_DIGEST_LENGTH];
        Sha1Final(d1, &sha);
        Md5Final(d2, &md5);
        SCOPED_TRACE(pattern.size() == 1 ? std::to_string(pattern[0]) : "mixed");
        EXPECT_EQ(hex(d1, sizeof d1), whole_sha1);
        EXPECT_EQ(hex(d2, sizeof d2), whole_md5);
    }
}

TEST(Digests, FinalClearsTheFirstChainingWordSoReuseNeedsInit) {
    Sha1Context sha;
    Sha1Init(&sha);
    BYTE digest[SHA1_DIGEST_LENGTH];
    // No Update comes before this, so the digest is that of the empty message, and the same value
    // is expected after the second Init below.
    Sha1Final(digest, &sha);
    EXPECT_EQ(sha.state[0], 0u);
    Sha1Init(&sha);
    Sha1Final(digest, &sha);
    EXPECT_EQ(hex(digest, sizeof digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

    Md5Context md5;
    Md5Init(&md5);
    BYTE md5_digest[MD5_DIGEST_LENGTH];
    Md5Final(md5_digest, &md5);
    EXPECT_EQ(md5.state[0], 0u);
}

TEST(Sha1, BitLengthIsKeptLowWordFirstAndCarries) {
    Sha1Context sha;
    Sha1Init(&sha);
    EXPECT_EQ(sha.byte_order, 0u);  // little-endian host
    // Push the low word close to its limit, then over it.
    sha.length[0] = 0xFFFFFFF8u;
    // One byte adds 8 bits: 0xFFFFFFF8 + 8 wraps the low word to 0 and must carry 1 into the high
    // word.
    const BYTE byte = 0;
    Sha1Update(&sha, &byte, 1);
    EXPECT_EQ(sha.length[0], 0u);
    EXPECT_EQ(sha.length[1], 1u);
}

namespace {

// Builds a fresh state for each call, so two calls with the same key start at the same point. RC4
// combines the data with its keystream by XOR, so encrypting zero bytes leaves the keystream
// itself in the output.
std::vector<BYTE> keystream(const std::vector<BYTE>& key, int skip, std::size_t length) {
    Rc4State state;
    Rc4Init(&state, key.data(), int(key.size()));
    // Skipping has to happen between Init and the first Crypt, as it moves the state past the
    // keystream bytes that are to be discarded.
    Rc4Skip(&state, skip);
    std::vector<BYTE> out(length, 0);
    Rc4Crypt(&state, out.data(), int(out.size()));
    return out;
}

}  // namespace

TEST(Rc4, KnownKeystreamWithAndWithoutTheSkip) {
    // RFC 6229, 40-bit key 0x0102030405: keystream at offsets 0 and 256.
    const std::vector<BYTE> key = {0x01, 0x02, 0x03, 0x04, 0x05};
    auto at0 = keystream(key, 0, 16);
    // The second call keys a new state, so it starts at offset 256 and not behind the 16 bytes
    // taken above.
    auto at256 = keystream(key, RC4_SKIP_BYTES, 16);
    EXPECT_EQ(hex(at0.data(), at0.size()), "b2396305f03dc027ccc3524a0a1118a8");
    EXPECT_EQ(hex(at256.data(), at256.size()), "1cfcf62b03eddb641d77dfcf7f8d8c93");

    // The classic "Key" / "Plaintext" example.
    Rc4State state;
    // Length 3 leaves the literal's terminating zero out of the key.
    Rc4Init(&state, "Key", 3);
    std::string text = "Plaintext";
    Rc4Crypt(&state, text.data(), int(text.size()));
    EXPECT_EQ(hex(reinterpret_cast<const BYTE*>(text.data()), text.size()), "bbf316e8d940af0ad3");
}

TEST(Rc4, RoundTripAfterTheSkipAndInPieces) {
    const std::string key = "session key";
    const std::string plain = "The quick brown fox jumps over the lazy dog, twice over and again.";

    Rc4State sender, receiver;
    // Both sides need the same key and the same skip: a difference of one byte in the skip would
    // put every later byte out of step.
    Rc4Init(&sender, key.data(), int(key.size()));
    Rc4Skip(&sender, RC4_SKIP_BYTES);
    Rc4Init(&receiver, key.data(), int(key.size()));
    Rc4Skip(&receiver, RC4_SKIP_BYTES);

    std::string buffer = plain;
    Rc4Crypt(&sender, buffer.data(), int(buffer.size()));
    EXPECT_NE(buffer, plain);
    // The receiver decrypts in three pieces; the state carries across calls.
    Rc4Crypt(&receiver, buffer.data(), 5);
    // A zero or negative length must leave both the data and the state alone. If either call moved
    // the state, the last piece would decrypt to something else.
    Rc4Crypt(&receiver, buffer.data() + 5, 0);
    Rc4Crypt(&receiver, buffer.data() + 5, -3);
    Rc4Crypt(&receiver, buffer.data() + 5, int(buffer.size()) - 5);
    EXPECT_EQ(buffer, plain);
}

TEST(Rc4, EmptyKeyDoesNotCrashAndIsDeterministic) {
    // The two runs use separate states, so a result that depended on leftover memory could differ
    // between them.
    EXPECT_EQ(keystream({}, 0, 8), keystream({}, 0, 8));
    Rc4State state;
    // A null key with a nonzero length has to return without reading the key; the bound on the
    // index is the sole value checked afterwards.
    Rc4Init(&state, nullptr, 5);
    EXPECT_LE(state.i, 255);
}

TEST(Rc4, DerivedKeyFollowsTheDocumentedRule) {
    const std::string text = "monitor password";
    const std::vector<BYTE> second = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

    // The rule, spelled out independently: SHA-1 over masked inputs, first
    // eight bytes as the key, 256 bytes skipped.
    std::string masked;
    // The cast to BYTE keeps a negative char from being sign-extended before the XOR. The text
    // comes first and the second input is appended behind it, so both are hashed as one message.
    for (char c : text) masked += char(BYTE(c) ^ RC4_DERIVED_TEXT_MASK);
    for (BYTE b : second) masked += char(b ^ RC4_DERIVED_SECOND_MASK);
    Sha1Context sha;
    Sha1Init(&sha);
    Sha1Update(&sha, masked.data(), masked.size());
    BYTE digest[SHA1_DIGEST_LENGTH];
    Sha1Final(digest, &sha);
    const std::vector<BYTE> key(digest, digest + RC4_DERIVED_KEY_LENGTH);
    const std::vector<BYTE> expected = keystream(key, RC4_SKIP_BYTES, 32);

    Rc4State state;
    // No separate skip follows this call. The output is compared with a keystream taken after the
    // skip, so Rc4InitDerived has to do the skipping itself.
    Rc4InitDerived(&state, text.data(), int(text.size()), second.data(), int(second.size()));
    std::vector<BYTE> got(32, 0);
    Rc4Crypt(&state, got.data(), int(got.size()));
    EXPECT_EQ(got, expected);

    // Swapping the inputs' roles gives another key: the two directions of a
    // channel keyed from (password, a+b) and (password, b+a) differ.
    Rc4State other;
    // Trading places changes both the order in which the inputs are hashed and the mask each one
    // gets.
    Rc4InitDerived(&other, second.data(), int(second.size()), text.data(), int(text.size()));
    std::vector<BYTE> swapped(32, 0);
    Rc4Crypt(&other, swapped.data(), int(swapped.size()));
    EXPECT_NE(swapped, expected);
}
