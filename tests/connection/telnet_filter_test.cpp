// The Telnet stream filter, escaping, terminal-type lookup and the masking
// of the sign-on password in dumps.
#include "connection/wire/telnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Feeds the chunks one after another, as separate reads, and returns all
// output bytes.
Bytes filter(TcpSession& s, const std::vector<Bytes>& chunks) {
    // The session s carries the filter's state from chunk to chunk, so a command cut at the end of
    // one chunk is finished by the next call. Joining the output lets a test compare one result
    // however the input was divided.
    Bytes out;
    for (const Bytes& chunk : chunks) {
        Bytes buffer(chunk);
        buffer.resize(chunk.size() + 1);  // the filter may add one byte
        int length = static_cast<int>(chunk.size());
        Telnet_filter_stream(s, buffer.data(), &length);
        // An IAC that ends a read cannot be judged until the next byte comes, so it may have to be
        // given out with the following read. In {0x41, 0xFF}, {0xEF} the second read is one byte
        // long but can yield FF EF, two bytes; that is the one byte of growth allowed here.
        EXPECT_LE(length, static_cast<int>(chunk.size()) + 1);
        out.insert(out.end(), buffer.begin(), buffer.begin() + length);
    }
    return out;
}

}  // namespace

TEST(TelnetFilter, Cases) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Bytes expected;
    };
    // A verb takes its option byte along: in 41 FF FD 18 42 the 18 goes with FF FD and 41 42 is
    // left. IAC EOR is kept as two bytes because record-based sessions need the end mark in their
    // data. Inside a sub-negotiation FF FF does not end it: in FF FA 27 FF FF 01 FF F0 43 the end
    // is the later FF F0, so just 43 remains.
    const Case cases[] = {
        {"doubled IAC is one 255", {{0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0x42}},
        {"doubled IAC split over reads", {{0x41, 0xFF}, {0xFF, 0x42}}, {0x41, 0xFF, 0x42}},
        {"two-byte command removed", {{0x41, 0xFF, 0xF1, 0x42}}, {0x41, 0x42}},
        {"IAC EOR stays", {{0x41, 0xFF, 0xEF}}, {0x41, 0xFF, 0xEF}},
        {"IAC EOR split over reads", {{0x41, 0xFF}, {0xEF}}, {0x41, 0xFF, 0xEF}},
        {"option verb removed", {{0x41, 0xFF, 0xFD, 0x18, 0x42}}, {0x41, 0x42}},
        {"verb cut before its option", {{0x41, 0xFF, 0xFB}, {0x18, 0x42}}, {0x41, 0x42}},
        {"sub-negotiation removed", {{0x41, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0, 0x42}}, {0x41, 0x42}},
        {"sub-negotiation cut after FF FA 18", {{0x41, 0xFF, 0xFA, 0x18}, {0x01, 0xFF, 0xF0, 0x42}}, {0x41, 0x42}},
        {"sub-negotiation cut between IAC and SE", {{0xFF, 0xFA, 0x18, 0x01, 0xFF}, {0xF0, 0x42}}, {0x42}},
        {"doubled IAC inside a sub-negotiation", {{0xFF, 0xFA, 0x27, 0xFF, 0xFF, 0x01, 0xFF, 0xF0, 0x43}}, {0x43}},
        {"command right after a command", {{0xFF, 0xFB, 0x01, 0xFF, 0xFB, 0x03, 0x44}}, {0x44}},
        {"negotiation only", {{0xFF, 0xFD, 0x18, 0xFF, 0xFB, 0x19}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each row, so bytes held back by one case cannot leak into the next.
        TcpSession s;
        EXPECT_EQ(filter(s, c.chunks), c.expected);
        // Each row's input ends with its last command complete, so nothing may stay held back. A
        // leftover would be joined to the next read of the session and corrupt it.
        EXPECT_EQ(s.partial_len, 0);
        EXPECT_EQ(s.iac_pending, 0);
    }
}

TEST(TelnetFilter, RawModeLeavesBytesAlone) {
    TcpSession s;
    // In raw mode 255 is ordinary data. FF FD 18 would otherwise be taken as a verb with its
    // option and vanish, leaving 0x41 alone.
    s.raw_mode = 1;
    EXPECT_EQ(filter(s, {{0x41, 0xFF, 0xFD, 0x18}}), (Bytes{0x41, 0xFF, 0xFD, 0x18}));
}

// A sub-negotiation longer than the 49 bytes once kept across reads lost its
// start and showed the rest of its body as text; now it is parsed to its
// IAC SE whatever the reads, and the text around it arrives whole.
TEST(TelnetFilter, OverlongSubNegotiationAcrossReadsNeverReachesTheScreen) {
    Bytes body;
    // The filler runs from 0x30 to 0x57 and so holds no 255; the IACs in the body are just those
    // placed by the next lines.
    for (int i = 0; i < 600; ++i) body.push_back(static_cast<BYTE>(0x30 + i % 40));
    // Overwriting index 100 and inserting a second 255 at 101 makes one doubled pair and lengthens
    // the body to 601 bytes. The second pair, at 300 and 301, is placed in that longer body and
    // brings it to 602. With the 6 bytes before it and the 4 after it the stream is 612 bytes.
    body[100] = 0xFF;  // doubled IACs inside the body are data
    body.insert(body.begin() + 101, 0xFF);
    body[300] = 0xFF;
    body.insert(body.begin() + 301, 0xFF);
    Bytes stream{'A', 'B', 0xFF, 0xFA, 0x27, 0x01};
    stream.insert(stream.end(), body.begin(), body.end());
    const Bytes tail{0xFF, 0xF0, 'C', 'D'};
    stream.insert(stream.end(), tail.begin(), tail.end());
    const Bytes expected{'A', 'B', 'C', 'D'};

    // Cuts the stream into reads of the given size; std::min clips the last one. With size 10 the
    // 612 bytes give 61 full reads and one of 2.
    auto chunked = [&](std::size_t size) {
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < stream.size(); at += size)
            chunks.emplace_back(stream.begin() + static_cast<long>(at),
                                stream.begin() + static_cast<long>(std::min(stream.size(), at + size)));
        return chunks;
    };
    // Reads of 1 separate each IAC from the byte after it. The sizes 48, 49 and 50 lie around 49,
    // the largest partial_len the random test below accepts, and the last size is the stream in
    // one read.
    for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{10}, std::size_t{48}, std::size_t{49},
                             std::size_t{50}, std::size_t{101}, std::size_t{301}, std::size_t{302}, stream.size()}) {
        SCOPED_TRACE("reads of " + std::to_string(size));
        TcpSession s;
        EXPECT_EQ(filter(s, chunked(size)), expected);
        EXPECT_FALSE(s.telnet_command.open);
        EXPECT_EQ(s.partial_len, 0);
    }
    // Two cuts give three reads, none of them empty, since second starts at first + 1 and stays
    // below the stream's size. The steps of 7 and 53 keep the number of pairs moderate while the
    // cuts still fall in varied places.
    for (std::size_t first = 1; first < stream.size(); first += 7) {
        for (std::size_t second = first + 1; second < stream.size(); second += 53) {
            SCOPED_TRACE("cut at " + std::to_string(first) + " and " + std::to_string(second));
            TcpSession s;
            EXPECT_EQ(filter(s, {Bytes(stream.begin(), stream.begin() + static_cast<long>(first)),
                                 Bytes(stream.begin() + static_cast<long>(first),
                                       stream.begin() + static_cast<long>(second)),
                                 Bytes(stream.begin() + static_cast<long>(second), stream.end())}),
                      expected);
        }
    }
}

TEST(TelnetFilter, OverlongSubNegotiationEndsAtItsEndOnly) {
    Bytes long_body(80, 0x41);
    struct Case {
        const char* name;
        std::vector<Bytes> reads;  // each read after the first 60 bytes of the sub-negotiation
        Bytes expected;
    };
    // In the third row FF | FF F0 'y' is a doubled IAC followed by plain body bytes: the F0
    // belongs to no IAC, so it is not SE and 'y' stays hidden until the real FF F0. In the verb
    // row FF FB ends the sub-negotiation and still takes 01 as its option, so 'x' is the first
    // text byte.
    const Case cases[] = {
        {"text of a later read is still body", {{0x42, 0x43}, {0xFF, 0xF0, 'x'}}, {'x'}},
        {"IAC and SE in separate reads", {{0x42, 0xFF}, {0xF0, 'x'}}, {'x'}},
        {"doubled IAC split over reads is body", {{0xFF}, {0xFF, 0xF0, 'y'}, {0xFF, 0xF0, 'x'}}, {'x'}},
        {"another command ends it and is parsed", {{0xFF, 0xFB, 0x01, 'x'}}, {'x'}},
        {"IAC EOR ends it and stays", {{0xFF}, {0xEF, 'x'}}, {0xFF, 0xEF, 'x'}},
        {"a new sub-negotiation after it", {{0xFF, 0xF0, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0, 'x'}}, {'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSession s;
        // The first two reads bring 'a' and then 59 bytes of a sub-negotiation that is still open,
        // more than the 49 bytes partial_len may reach. The row's own reads then decide how it
        // ends. The 'a' has to come through whatever follows, so it starts the expected bytes.
        Bytes first{'a', 0xFF, 0xFA, 0x27};
        first.resize(30, 0x41);
        Bytes second(30, 0x41);
        std::vector<Bytes> reads{first, second};
        reads.insert(reads.end(), c.reads.begin(), c.reads.end());
        Bytes expected{'a'};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(filter(s, reads), expected);
        EXPECT_FALSE(s.telnet_command.open);
        EXPECT_EQ(s.iac_pending, 0);
    }
}

// The same stream fed whole, byte by byte and in two pieces gives the same
// output.
TEST(TelnetFilter, SplittingTheStreamChangesNothing) {
    // Holds one of each kind: a doubled IAC, a verb, a sub-negotiation, IAC EOR and a two-byte
    // command. In the last sub-negotiation, FF FA 28 FF FF FF F0, the first two 255s after 28 are
    // a body pair and the third one forms the end with F0.
    const Bytes stream{0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xFD, 0x18, 0x43, 0xFF, 0xFA, 0x18, 0x01, 0xFF, 0xF0,
                       0x44, 0xFF, 0xEF, 0x45, 0xFF, 0xF1, 0x46, 0xFF, 0xFA, 0x28, 0xFF, 0xFF, 0xFF, 0xF0, 0x47};
    TcpSession whole;
    const Bytes expected = filter(whole, {stream});
    // The whole read is checked against literal bytes first; otherwise the comparisons below would
    // pass if whole and split reads were wrong in the same way.
    EXPECT_EQ(expected, (Bytes{0x41, 0xFF, 0x42, 0x43, 0x44, 0xFF, 0xEF, 0x45, 0x46, 0x47}));
    std::vector<Bytes> single;
    for (BYTE b : stream) single.push_back({b});
    TcpSession bytewise;
    EXPECT_EQ(filter(bytewise, single), expected);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TcpSession two;
        EXPECT_EQ(filter(two, {Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                               Bytes(stream.begin() + static_cast<long>(cut), stream.end())}),
                  expected);
    }
}

TEST(TelnetFilter, RandomBytesNoCrash) {
    std::mt19937 random(4711);
    // One session serves all rounds, so a command left open by one random read is continued by the
    // next. The generator's fixed seed makes a failing run repeatable.
    TcpSession s;
    for (int round = 0; round < 3000; ++round) {
        Bytes chunk(random() % 200);
        // About a third of the bytes are drawn from F0 to FF, where the Telnet commands lie;
        // evenly spread bytes would seldom form one. A chunk may also be empty, as its length runs
        // from 0 to 199.
        for (BYTE& b : chunk) b = static_cast<BYTE>(random() % 3 == 0 ? 0xF0 + random() % 16 : random());
        filter(s, {chunk});
        ASSERT_GE(s.partial_len, 0);
        ASSERT_LE(s.partial_len, 49);
    }
}

// Reads as the receive path makes them: through the filter (commands out,
// CR NUL undone with them) when they hold a command, else CR NUL undone.
Bytes receive(TcpSession& s, const std::vector<Bytes>& chunks) {
    Bytes out;
    for (const Bytes& chunk : chunks) {
        Bytes buffer(chunk);
        buffer.resize(chunk.size() + 1);
        int length = static_cast<int>(chunk.size());
        // The session is passed as well as the bytes because a read without a 255 can still be
        // part of an open command. When a long sub-negotiation is fed byte by byte, each 0x41 of
        // its body is such a read and must not be shown.
        if (Telnet_read_needs_filter(s, buffer.data(), length))
            Telnet_filter_stream(s, buffer.data(), &length);
        else
            Telnet_remove_cr_nul(s, buffer.data(), &length);
        out.insert(out.end(), buffer.begin(), buffer.begin() + length);
    }
    return out;
}

// A host's printf "\r\r\n" reaches the wire as CR NUL CR LF outside binary
// mode; the session (and a print job) must get CR CR LF back.
TEST(TelnetCrNul, ABareCarriageReturnArrivesWithoutItsNul) {
    struct Case {
        const char* name;
        std::vector<Bytes> chunks;
        Bytes expected;
    };
    // A CR at the end of a read has to be remembered, for its NUL may open the next one; in the
    // row with a read of only the NUL, that read yields no bytes at all. One NUL is taken per CR:
    // 0D 00 00 gives 0D 00. A command between the two does not part them, so 0D FF F1 00 loses
    // both the command and the NUL.
    const Case cases[] = {
        {"CR NUL CR LF", {{'A', 0x0D, 0x00, 0x0D, 0x0A}}, {'A', 0x0D, 0x0D, 0x0A}},
        {"CR ends one read, NUL opens the next", {{'A', 0x0D}, {0x00, 'B'}}, {'A', 0x0D, 'B'}},
        {"a NUL not after a CR is data", {{'A', 0x00, 0x0D, 0x0A, 0x00}}, {'A', 0x00, 0x0D, 0x0A, 0x00}},
        {"CR NUL NUL keeps the second NUL", {{0x0D, 0x00, 0x00}}, {0x0D, 0x00}},
        {"a command between CR and NUL", {{0x0D, 0xFF, 0xF1, 0x00, 'C'}}, {0x0D, 'C'}},
        {"a read of only the NUL", {{'x', 0x0D}, {0x00}, {'y'}}, {'x', 0x0D, 'y'}},
        {"CR CR NUL LF", {{0x0D, 0x0D, 0x00, 0x0A}}, {0x0D, 0x0D, 0x0A}},
        {"pairs apart in one read", {{'a', 0x0D, 0x00, 'b', 'c', 0x0D, 0x00, 'd', 0x0D}, {0x00, 'e'}},
         {'a', 0x0D, 'b', 'c', 0x0D, 'd', 0x0D, 'e'}},
        {"no CR at all", {{'a', 0x00, 'b'}, {0x00}}, {'a', 0x00, 'b', 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpSession s;
        s.term_type = Find_terminal_type("VT220");
        EXPECT_EQ(receive(s, c.chunks), c.expected);
    }
}

TEST(TelnetCrNul, BinaryRawAndRecordStreamsKeepEveryByte) {
    const Bytes stream{'A', 0x0D, 0x00, 0x0D, 0x0A};
    {
        SCOPED_TRACE("the host said WILL BINARY");
        TcpSession s;
        s.term_type = Find_terminal_type("VT220");
        // FF FB 00 is IAC WILL BINARY. The filter removes it from the data and sets
        // host_sends_binary, and the CR NUL later in the same read is then kept.
        Bytes with_will{0xFF, 0xFB, 0x00};
        with_will.insert(with_will.end(), stream.begin(), stream.end());
        EXPECT_EQ(receive(s, {with_will}), stream);
        EXPECT_TRUE(s.host_sends_binary);
        SCOPED_TRACE("and WONT BINARY since");
        // The same session goes on: IAC WONT BINARY clears the flag, and the CR NUL behind it in
        // this read becomes a CR again.
        EXPECT_EQ(receive(s, {{0xFF, 0xFC, 0x00, 'A', 0x0D, 0x00}}), (Bytes{'A', 0x0D}));
        EXPECT_FALSE(s.host_sends_binary);
    }
    {
        SCOPED_TRACE("raw mode (an SSH shell)");
        TcpSession s;
        s.term_type = Find_terminal_type("VT220");
        s.raw_mode = 1;
        EXPECT_EQ(receive(s, {stream}), stream);
    }
    {
        SCOPED_TRACE("a 5250 record stream");
        TcpSession s;
        // The same five bytes as a VT220 session would lose their NUL; for this terminal type a 00
        // after 0D is part of a record and has to stay.
        s.term_type = Find_terminal_type("IBM-3179-2");
        EXPECT_EQ(receive(s, {stream}), stream);
    }
}

// The stream whole, byte by byte and cut once at every place: what the
// receive path gives each time.
std::vector<std::pair<std::string, Bytes>> every_cut(const Bytes& stream) {
    // For a stream of n bytes this lists n + 1 ways to read it: whole, byte by byte, and the n - 1
    // cuts into two non-empty pieces. The name goes with the result so that a failure tells which
    // cut caused it.
    std::vector<std::pair<std::string, std::vector<Bytes>>> cuts;
    cuts.push_back({"whole", {stream}});
    std::vector<Bytes> single;
    for (BYTE b : stream) single.push_back({b});
    cuts.push_back({"byte by byte", single});
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        cuts.push_back({"cut at " + std::to_string(cut),
                        {Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)),
                         Bytes(stream.begin() + static_cast<long>(cut), stream.end())}});
    std::vector<std::pair<std::string, Bytes>> out;
    for (const auto& [name, reads] : cuts) {
        // Binary mode, a remembered CR and an open command live in the session, so each way of
        // cutting needs a fresh one.
        TcpSession s;
        s.term_type = Find_terminal_type("VT220");
        out.push_back({name, receive(s, reads)});
    }
    return out;
}

Bytes text(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Regression: the mode at the end of a read decided CR NUL for the whole
// read, so a read that turned binary off lost the NUL of its binary part;
// and a long sub-negotiation ended by IAC EOR, or by a verb, gave bytes to
// the screen when read in pieces and none when read whole. Every cut of the
// stream now gives the same bytes.
TEST(TelnetFilter, TheSameBytesGiveTheSameDataHoweverTheyAreCut) {
    const Bytes body(60, 0x41);  // longer than a command kept across reads
    // The rows with a CR and its NUL on different sides of a mode change fix the rule: the NUL is
    // dropped when both bytes came outside binary mode. 'A' 0D, WILL BINARY, 00 keeps it, and so
    // does a CR in binary mode whose NUL follows WONT BINARY. In the nested rows the inner FF FA
    // starts another hidden stretch, so no byte of either body may show.
    const struct {
        const char* name;
        Bytes stream;
        Bytes expected;
    } cases[] = {
        {"binary on, then off, within one read",
         text({{0xFF, 0xFB, 0x00, 'A', 0x0D, 0x00, 'B', 0xFF, 0xFC, 0x00, 'C', 0x0D, 0x00, 'D'}}),
         {'A', 0x0D, 0x00, 'B', 'C', 0x0D, 'D'}},
        {"a CR before binary goes on, its NUL after",
         text({{'A', 0x0D, 0xFF, 0xFB, 0x00, 0x00, 'B'}}), {'A', 0x0D, 0x00, 'B'}},
        {"a CR in binary mode, its NUL after binary goes off",
         text({{0xFF, 0xFB, 0x00, 'A', 0x0D, 0xFF, 0xFC, 0x00, 0x00, 'B'}}), {'A', 0x0D, 0x00, 'B'}},
        {"IAC EOR ends a long sub-negotiation and stays",
         text({{'a', 0xFF, 0xFA, 0x27}, body, {0xFF, 0xEF, 'x'}}), {'a', 0xFF, 0xEF, 'x'}},
        {"IAC EOR ends a long nested sub-negotiation",
         text({{0xFF, 0xFA, 0x18}, body, {0xFF, 0xFA, 0x27, 0x01}, body, {0xFF, 0xEF, 'x'}}), {0xFF, 0xEF, 'x'}},
        {"a verb ends a long sub-negotiation and takes its option",
         text({{0xFF, 0xFA, 0x27}, body, {0xFF, 0xFB, 0x01, 'x'}}), {'x'}},
        {"a verb ends a long nested sub-negotiation",
         text({{0xFF, 0xFA, 0x18}, body, {0xFF, 0xFA, 0x27}, body, {0xFF, 0xFD, 0x18, 'x', 'y'}}), {'x', 'y'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [cut, shown] : every_cut(c.stream)) {
            SCOPED_TRACE(cut);
            EXPECT_EQ(shown, c.expected);
        }
    }
}

TEST(TelnetEscape, DoublingAndEor) {
    TcpSession s;
    const Bytes data{0x41, 0xFF, 0x42};
    EXPECT_TRUE(Needs_iac_doubling(s, data.data(), 3));
    // With length 1 just the 0x41 is looked at; the 255 behind it must not count.
    EXPECT_FALSE(Needs_iac_doubling(s, data.data(), 1));
    Bytes out(8);
    // Three data bytes, one more for the doubled 255 and two for IAC EOR make 6. The last two
    // bytes of out keep their zeros, which shows that nothing was written beyond the returned
    // length.
    EXPECT_EQ(Double_iac_bytes(s, data.data(), 3, out.data(), true), 6);
    EXPECT_EQ(out, (Bytes{0x41, 0xFF, 0xFF, 0x42, 0xFF, 0xEF, 0, 0}));
    s.raw_mode = 1;
    EXPECT_FALSE(Needs_iac_doubling(s, data.data(), 3));
    // Raw mode turns off the doubling but not the record end: 3 + 2 = 5.
    EXPECT_EQ(Double_iac_bytes(s, data.data(), 3, out.data(), true), 5);
}

TEST(TerminalTypes, Lookup) {
    struct Case {
        const char* name;
        int expected;
    };
    // Names match without regard to case but must match in full, so IBM-3477 does not find
    // IBM-3477-FC. An empty name gives the same row as NONE, while an unknown one gives -1.
    const Case cases[] = {{"IBM-3477-FC", 0}, {"ibm-3278-2", 17}, {"VT100", 21}, {"hp", 18},
                          {"WEB", 26},        {"NONE", 22},       {"none", 22},  {"", 22},
                          {"VT52", -1},       {"IBM-3477", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Find_terminal_type(c.name), c.expected);
    }
    EXPECT_TRUE(Terminal_type_has_eor(0));
    EXPECT_TRUE(Terminal_type_has_eor(17));
    EXPECT_FALSE(Terminal_type_has_eor(18));
    EXPECT_FALSE(Terminal_type_has_eor(27));
    // The -1 of a failed lookup may be passed on directly and counts as a type without EOR.
    EXPECT_FALSE(Terminal_type_has_eor(-1));
}

TEST(EnvironSecrets, PasswordValueMasked) {
    // IS reply: USERVAR IBMRSEED VALUE, VAR USER VALUE bob, USERVAR IBMSUBSPW VALUE pw, USERVAR IBMCURLIB VALUE lib
    std::string reply = std::string("\xFF\xFA\x27\x00", 4) + "\x03IBMRSEED\x01" + std::string("\x00USER\x01", 6) +
                        "bob\x03IBMSUBSPW\x01s3cret\x03IBMCURLIB\x01QGPL\xFF\xF0";
    Bytes data(reply.begin(), reply.end());
    EXPECT_TRUE(Telnet_mask_environ_secrets(data.data(), static_cast<int>(data.size())));
    const std::string masked(data.begin(), data.end());
    EXPECT_EQ(masked.find("s3cret"), std::string::npos);
    // The six characters of the value become six asterisks, so the dump keeps its length and the
    // variables around the password stay readable.
    EXPECT_NE(masked.find("IBMSUBSPW\x01******\x03IBMCURLIB\x01QGPL"), std::string::npos);
    EXPECT_NE(masked.find("bob"), std::string::npos);
    // At the end of the buffer, and nothing to mask.
    Bytes tail{0x03, 'I', 'B', 'M', 'S', 'U', 'B', 'S', 'P', 'W', 0x01, 'x', 'y'};
    // Here no marker follows the value, so the end of the buffer has to end it. The value starts
    // at index 11, after the 03, the nine letters of the name and the 01.
    EXPECT_TRUE(Telnet_mask_environ_secrets(tail.data(), static_cast<int>(tail.size())));
    EXPECT_EQ(tail[11], '*');
    EXPECT_EQ(tail[12], '*');
    Bytes none{0x41, 0x42};
    EXPECT_FALSE(Telnet_mask_environ_secrets(none.data(), 2));
}
