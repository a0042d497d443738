// Frames of the external-control socket: golden bytes, round trips, input
// split at every byte, every proper prefix waiting, corrupt headers refused,
// fixed-seed random bytes never crash.
#include "shell/external_control_protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Takes ints so that a byte such as 0xE9 can stand in the list without a narrowing error. The
// string's length comes from the list, so zero bytes inside a frame are kept.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// Lays out the 21-byte header by hand: 4 bytes of magic, 1 of kind, then four 32-bit numbers with
// the low byte first, so 1001 (0x3E9) becomes E9 03 00 00. It doesn't go through the encoder,
// which would refuse the bad lengths and kinds the tests need.
std::string header(int kind, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t length) {
    std::string out = "KXC1";
    out.push_back(static_cast<char>(kind));
    for (std::uint32_t v : {a, b, c, length})
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out;
}

// Feeds the stream in chunks of `piece` bytes and takes out whatever frames are complete after
// each chunk. `piece` must be above 0, or the loop would never advance. An empty stream feeds
// nothing and reports the state of a fresh reader.
std::vector<ExtctlFrame> read_all(const std::string& stream, std::size_t piece, unsigned kinds, bool* failed) {
    ExtctlReader reader = MakeExtctlReader(kinds);
    std::vector<ExtctlFrame> frames;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        ExtctlReaderFeed(reader, stream.data() + at, std::min(piece, stream.size() - at));
        while (auto f = ExtctlReaderNext(reader)) frames.push_back(*f);
    }
    *failed = reader.failed;
    return frames;
}

TEST(ExternalControlProtocol, GoldenRequestFrame) {
    ExtctlFrame f;
    f.kind = EXTCTL_REQUEST;
    f.first = 1001;
    f.second = 0;
    f.third = 13;
    f.text = std::u16string(u"5") + char16_t(0);
    const auto out = EncodeExtctlFrame(f);
    ASSERT_TRUE(out);
    // The 4 before the text counts bytes, not characters: "5" and its terminator are two UTF-16
    // units, written as 35 00 00 00.
    EXPECT_EQ(*out, bytes({'K', 'X', 'C', '1', 1, 0xE9, 0x03, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 4, 0, 0, 0, '5', 0, 0, 0}));
}

TEST(ExternalControlProtocol, RoundTripOfEveryKindSplitAtEveryByte) {
    std::vector<ExtctlFrame> frames(4);
    frames[0] = {EXTCTL_REQUEST, 0, 1, 0, u""};
    frames[1] = {EXTCTL_REPLY, 1001, 0, 0, std::u16string(u"7.3.299") + char16_t(0)};
    // The length 10 is given because the text has zeros inside. Nine characters are spelled out
    // and the tenth is the literal's own closing zero, which makes an empty fourth text.
    frames[2] = {EXTCTL_NOTIFICATION, 1001, 7, 0, std::u16string(u"0\0" u"1\0" u"HOST\0", 10)};
    // Fills a reply right up to the request limit. The euro sign has two nonzero bytes, so
    // swapping or dropping one would show.
    frames[3] = {EXTCTL_REPLY, 2, 0, 0, std::u16string(EXTCTL_REQUEST_TEXT_LIMIT / 2, u'\x20AC')};
    std::string answers;
    // Starts at 1 because a reader that accepts answers takes no requests; frames[0] goes through
    // a request reader of its own further down.
    for (std::size_t i = 1; i < frames.size(); ++i) answers += *EncodeExtctlFrame(frames[i]);
    // 1 cuts at every byte, 21 hands over exactly the first header, and the full size puts three
    // frames into a single feed, so the reader has to give out several frames from one buffer.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(21), answers.size()}) {
        SCOPED_TRACE(piece);
        // Starts as true, so the check below passes only if read_all really wrote false.
        bool failed = true;
        const auto got = read_all(answers, piece, EXTCTL_ACCEPT_ANSWERS, &failed);
        EXPECT_FALSE(failed);
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(got[i].kind, frames[i + 1].kind);
            EXPECT_EQ(got[i].first, frames[i + 1].first);
            EXPECT_EQ(got[i].second, frames[i + 1].second);
            EXPECT_EQ(got[i].text, frames[i + 1].text);
        }
    }
    bool failed = true;
    const auto request = read_all(*EncodeExtctlFrame(frames[0]), 1, EXTCTL_ACCEPT_REQUESTS, &failed);
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].second, 1u);
}

TEST(ExternalControlProtocol, EveryProperPrefixWaitsForMore) {
    const std::string frame = *EncodeExtctlFrame({EXTCTL_REQUEST, 1001, 0, 8, std::u16string(u"host") + char16_t(0)});
    // The frame is 21 header bytes plus 10 of text, so n runs from 0 to 30. At 21 the header is
    // whole and the text is still missing, which must count as waiting and not as an error.
    for (std::size_t n = 0; n < frame.size(); ++n) {
        SCOPED_TRACE(n);
        bool failed = true;
        EXPECT_TRUE(read_all(frame.substr(0, n), 3, EXTCTL_ACCEPT_REQUESTS, &failed).empty());
        EXPECT_FALSE(failed);
    }
}

TEST(ExternalControlProtocol, MalformedFramesAreRefused) {
    struct Case {
        const char* name;
        std::string stream;
    };
    // The length of 4 matches the bytes that follow and is even, so the missing zero at the end is
    // all that's wrong with this frame.
    const std::string unterminated = header(1, 1001, 0, 8, 4) + bytes({'a', 0, 'b', 0});
    // Both length cases carry no text at all, so the reader has to refuse them on the header alone
    // instead of waiting for bytes that never come.
    const Case cases[] = {
        {"oversized length", header(1, 0, 1, 0, EXTCTL_REQUEST_TEXT_LIMIT + 2)},
        {"huge length", header(1, 0, 1, 0, 0xFFFFFFFF)},
        {"odd byte count", header(1, 1001, 0, 8, 3) + bytes({'a', 0, 0})},
        {"no terminator", unterminated},
        {"answer kind from a client", header(2, 0, 0, 0, 0)},
        {"unknown kind", header(9, 0, 0, 0, 0)},
        {"not a frame", "GET / HTTP/1.0\r\n\r\n"},
        {"bad magic after a good frame", *EncodeExtctlFrame({EXTCTL_REQUEST, 0, 1, 0, u""}) + "KXD1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Byte by byte and in one go, since the refusal must not depend on how the input was cut.
        for (std::size_t piece : {std::size_t(1), c.stream.size()}) {
            bool failed = false;
            const auto frames = read_all(c.stream, piece, EXTCTL_ACCEPT_REQUESTS, &failed);
            EXPECT_TRUE(failed);
            // Only a whole good frame before the bad bytes is taken.
            EXPECT_LE(frames.size(), 1u);
        }
    }
    // The encoder refuses what the reader would.
    EXPECT_FALSE(EncodeExtctlFrame({EXTCTL_REQUEST, 1001, 0, 8, u"ab"}));
    EXPECT_FALSE(EncodeExtctlFrame({EXTCTL_NOTIFICATION, 1, 7, 0, std::u16string(9026, u'x')}));
    EXPECT_FALSE(EncodeExtctlFrame({7, 0, 0, 0, u""}));
}

TEST(ExternalControlProtocol, TextsOfAnArea) {
    std::u16string area;
    AppendExtctlText(area, u"HOST");
    AppendExtctlText(area, u"");
    // An empty text still takes up a place as a lone zero, so index 1 gives an empty string while
    // index 2, past the end, gives nothing.
    EXPECT_EQ(ExtctlTextAt(area, 0), std::u16string(u"HOST"));
    EXPECT_EQ(ExtctlTextAt(area, 1), std::u16string());
    EXPECT_FALSE(ExtctlTextAt(area, 2));
    EXPECT_FALSE(ExtctlTextAt(u"open ended", 0));
}

TEST(ExternalControlProtocol, RandomBytesNeverCrash) {
    // The seed is fixed, so a failing round can be run again with the same bytes.
    std::mt19937 random(57);
    for (int round = 0; round < 2000; ++round) {
        std::string stream;
        // Even rounds open with a header that has good magic, a kind from 1 to 3 and a length
        // below 64, so the random bytes get as far as the kind and text checks. Odd rounds are
        // pure noise, which would rarely get past the magic.
        if (round % 2 == 0) stream = header(1 + static_cast<int>(random() % 3), random(), random(), random(),
                                            static_cast<std::uint32_t>(random() % 64));
        const std::size_t n = random() % 200;
        for (std::size_t i = 0; i < n; ++i) stream.push_back(static_cast<char>(random()));
        bool failed = false;
        // Pieces are 1 to 16 bytes long, never 0, which read_all could not handle.
        const auto frames = read_all(stream, 1 + random() % 16, EXTCTL_ACCEPT_REQUESTS | EXTCTL_ACCEPT_ANSWERS, &failed);
        for (const ExtctlFrame& f : frames) {
            EXPECT_LE(f.text.size() * 2, ExtctlTextLimit(f.kind));
            // An empty request text is legal and has no terminator, so it's left out before back()
            // is called.
            if (f.kind == EXTCTL_REQUEST && !f.text.empty()) {
                EXPECT_EQ(f.text.back(), 0);
            }
        }
    }
}

}  // namespace
