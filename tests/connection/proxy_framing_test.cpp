// The proxy frame codec: frames written and read, split anywhere, damaged,
// compressed, and the transport taking only part of a frame.
#include "connection/wire/proxy_framing.h"

#include "connection/wire/tcp_session.h"
#include "platform/byte_io.h"
#include "tcp_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives the frame codec over scripted transports held in memory, so that cuts, refusals and
// damage fall at an exact byte. For reading, frame() builds the proxy's bytes, ScriptedPeer hands
// them out and read_all() collects what the codec delivers. For writing, ScriptedSink records what
// was sent and payloads() takes it apart again. What the codec keeps between calls, such as an
// unfinished frame, lives in the TcpSession, so calls that belong together must share one
// framed_record().
std::string bytes_of(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// A frame as the proxy would send it. unpacked < 0: the payload's length.
std::string frame(int action, bool with_crc, int compression, const std::string& data, int unpacked = -1,
                  int crc_delta = 0) {
    std::string payload = data;
    if (compression == 1) {
        uLongf size = compressBound(static_cast<uLong>(data.size()));
        std::string packed(size, '\0');
        compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size()));
        packed.resize(size);
        payload = packed;
    }
    // A value given by the caller makes the header lie about the unpacked length, as the damaged
    // frames need.
    const int u = unpacked < 0 ? static_cast<int>(data.size()) : unpacked;
    // Both lengths are 16 bits, high byte first: the unpacked one, then the one as sent. 3000 is
    // 0x0BB8 and goes as 11, 184. Above 65535 the length would be cut.
    std::string out = bytes_of({action, with_crc ? 1 : 0, compression, 0, (u >> 8) & 255, u & 255,
                                static_cast<int>(payload.size() >> 8) & 255, static_cast<int>(payload.size()) & 255});
    if (with_crc) {
        // The checksum covers the data before compression. A crc_delta other than 0 spoils it
        // while lengths and payload stay right.
        const std::uint32_t c = crc_of(data) + static_cast<std::uint32_t>(crc_delta);
        out += bytes_of({static_cast<int>(c >> 24) & 255, static_cast<int>(c >> 16) & 255, static_cast<int>(c >> 8) & 255,
                         static_cast<int>(c) & 255});
    }
    return out + payload;
}

// The proxy's side of the transport: what arrived so far, handed out in
// reads no longer than `chunk`; -1 with "would block" when empty, 0 when
// closed.
struct ScriptedPeer {
    std::string incoming;
    // Stays put when a test replaces incoming by a longer stream, so reading goes on after the
    // last byte handed out.
    std::size_t at = 0;
    int chunk = 1 << 20;
    bool closed = false;
    static int read(void* context, void* buffer, int size, int* error) {
        auto* p = static_cast<ScriptedPeer*>(context);
        if (p->at >= p->incoming.size()) {
            *error = p->closed ? 0 : WSAEWOULDBLOCK;
            return p->closed ? 0 : -1;
        }
        // With 40 bytes left, chunk 3 and a request for 8, 3 go out. At least one byte is left
        // here, so the result cannot read as closed.
        const int n = std::min({size, p->chunk, static_cast<int>(p->incoming.size() - p->at)});
        std::memcpy(buffer, p->incoming.data() + p->at, static_cast<std::size_t>(n));
        p->at += static_cast<std::size_t>(n);
        *error = 0;
        return n;
    }
};

// The transport of writes: takes at most `accept` bytes per call (then
// "would block"), recording what it took.
struct ScriptedSink {
    std::string taken;
    std::vector<int> budget;  // bytes each successive call takes; past the end all
    // Counts refused calls too, so a budget of {4, 0} means 4 bytes, then one refusal, then no
    // limit.
    std::size_t call = 0;
    static int send(void* context, const void* data, int length, int* error) {
        auto* p = static_cast<ScriptedSink*>(context);
        int n = length;
        if (p->call < p->budget.size()) n = std::min(length, p->budget[p->call]);
        ++p->call;
        if (n <= 0) {
            *error = WSAEWOULDBLOCK;
            return -1;
        }
        p->taken.append(static_cast<const char*>(data), static_cast<std::size_t>(n));
        *error = 0;
        return n;
    }
};

// Framing is switched on by hand instead of by a handshake reply. No socket is set, since each
// call brings its transport as a callback.
TcpSession framed_record() {
    TcpSession s;
    s.framing = 1;
    s.handshake_request = "*HSP";
    return s;
}

// Reads everything that can be delivered now; the last result in *last.
std::string read_all(TcpSession& s, ScriptedPeer& peer, int* last, int* error, int out_size = 4096) {
    std::string got;
    std::vector<char> buffer(static_cast<std::size_t>(out_size));
    // The bound ends the loop should the codec keep answering without taking any bytes.
    for (int guard = 0; guard < 100000; ++guard) {
        const int n = Proxy_frame_read_with(s, ScriptedPeer::read, &peer, buffer.data(), out_size, error, -1);
        *last = n;
        if (n <= 0 || n == PROXY_FRAME_INCOMPLETE) {
            // An incomplete frame is final only when the peer has nothing left. With bytes left,
            // as with chunk = 1, the next call carries it further.
            if (n == PROXY_FRAME_INCOMPLETE && peer.at < peer.incoming.size()) continue;
            break;
        }
        got.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return got;
}

// Splits the frames' payload back out of a written stream (each frame whole).
std::vector<std::string> payloads(const std::string& stream) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at + 8 <= stream.size()) {
        const auto* h = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::size_t header = (h[1] & 1) ? 12 : 8;
        const std::size_t length = Get_u16be(h + 6);
        out.push_back(stream.substr(at + header, length));
        if (header == 12) {
            // Taking the checksum over the payload as sent works because the frames written here
            // are not compressed.
            const std::uint32_t c = Get_u32be(h + 8);
            EXPECT_EQ(c, crc_of(out.back()));
        }
        at += header + length;
    }
    // A last frame cut short would leave at before or beyond the end, so this shows the frames are
    // whole.
    EXPECT_EQ(at, stream.size());
    return out;
}

std::string pattern(std::size_t n, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 255);
    return s;
}

TEST(ProxyFrameWrite, GoldenDataFrame) {
    BYTE out[PROXY_FRAME_CRC_HEADER + 3];
    const BYTE abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(Proxy_encode_data_frame(abc, 3, out), 15);
    // crc32("abc") = 0x352441C2
    EXPECT_EQ(tcp_test::hex(out, 15), "01 01 00 00 00 03 00 03 35 24 41 C2 61 62 63");
}

TEST(ProxyFrameWrite, TwoThousandBytesGoAsThreeFrames) {
    TcpSession s = framed_record();
    ScriptedSink sink;
    const std::string data = pattern(2000);
    int error = -5;
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, data.data(), 2000, &error, -1), 2000);
    EXPECT_EQ(error, 0);
    const auto p = payloads(sink.taken);
    ASSERT_EQ(p.size(), 3u);
    // 988 bytes of data and 12 of header make 1000. 2000 is 988 + 988 + 24, or 2036 bytes on the
    // wire.
    EXPECT_EQ(p[0].size(), 988u);
    EXPECT_EQ(p[1].size(), 988u);
    EXPECT_EQ(p[2].size(), 24u);
    EXPECT_EQ(p[0] + p[1] + p[2], data);
    EXPECT_EQ(sink.taken.size(), 2000u + 3 * 12);
}

TEST(ProxyFrameWrite, EmptyDataIsTheEmptyFrame) {
    TcpSession s = framed_record();
    ScriptedSink sink;
    int error = 0;
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "", 0, &error, -1), 0);
    // The checksum flag is 0, so the header is 8 bytes and not 12.
    EXPECT_EQ(sink.taken, bytes_of({1, 0, 0, 0, 0, 0, 0, 0}));
}

// The transport takes part of a frame: that frame counts as written, its tail
// goes out before anything else, and the stream holds whole frames in order.
TEST(ProxyFrameWrite, FrameTakenInPartIsFinishedFirst) {
    struct Case {
        std::vector<int> budget;
        int first_result;
    };
    // In the first case 5 of the frame's 1000 bytes go out and the codec keeps 995, yet the result
    // is 988, since the caller must not hand that data in again. In the second, 1000 and 3 bytes
    // touch two frames, hence 2 x 988 = 1976. With nothing taken, -1 lets the caller offer it all
    // again.
    const Case cases[] = {
        {{5, 0}, 988},                // inside the first header
        {{12 + 988, 3, 0}, 1976},     // first frame whole, a bit of the second
        {{1000, 0}, 988},             // first frame whole, then would block
        {{0}, -1},                    // nothing taken
    };
    for (const Case& c : cases) {
        TcpSession s = framed_record();
        ScriptedSink sink;
        sink.budget = c.budget;
        const std::string data = pattern(2000, 7);
        int error = 0;
        const int n = Proxy_frame_write_with(s, ScriptedSink::send, &sink, data.data(), 2000, &error, -1);
        EXPECT_EQ(n, c.first_result);
        // The caller writes the rest later, as the send list does.
        std::size_t done = n > 0 ? static_cast<std::size_t>(n) : 0;
        sink.budget.clear();
        // A held tail leaves first and is not counted in m: after a first result of 988 this call
        // gets 1012 bytes and returns 1012.
        const int m = Proxy_frame_write_with(s, ScriptedSink::send, &sink, data.data() + done,
                                             static_cast<int>(data.size() - done), &error, -1);
        EXPECT_EQ(static_cast<std::size_t>(m), data.size() - done);
        std::string joined;
        for (const auto& p : payloads(sink.taken)) joined += p;
        EXPECT_EQ(joined, data) << "budget " << c.budget[0];
    }
}

TEST(ProxyFrameWrite, HeldTailGoesOutWithoutAnotherWrite) {
    TcpSession s = framed_record();
    ScriptedSink sink;
    // The frame is 12 + 5 = 17 bytes: the write sends 4 and holds 13, the first flush meets the 0,
    // the second has no limit.
    sink.budget = {4, 0};
    int error = 0;
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "hello", 5, &error, -1), 5);
    EXPECT_FALSE(Proxy_frame_flush_with(s, ScriptedSink::send, &sink)) << "the transport still refuses";
    EXPECT_TRUE(Proxy_frame_flush_with(s, ScriptedSink::send, &sink));
    EXPECT_TRUE(Proxy_frame_flush_with(s, ScriptedSink::send, &sink)) << "nothing left: nothing written";
    const auto p = payloads(sink.taken);
    ASSERT_EQ(p.size(), 1u) << "no empty frame of its own";
    EXPECT_EQ(p[0], "hello");
}

TEST(ProxyFrameWrite, TailStillBlockedMeansNothingTaken) {
    TcpSession s = framed_record();
    ScriptedSink sink;
    // The first write uses the 4, the second the 0. The third gets 2 bytes of the tail away and
    // then meets the last 0; the fourth sends the remaining 11 and its own frame.
    sink.budget = {4, 0, 2, 0};
    int error = 0;
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "hello", 5, &error, -1), 5);
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "world", 5, &error, -1), -1);
    EXPECT_EQ(error, WSAEWOULDBLOCK);
    // Progress on the old tail must not be reported as bytes of "world", or the caller would drop
    // data never framed.
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "world", 5, &error, -1), -1);
    EXPECT_EQ(Proxy_frame_write_with(s, ScriptedSink::send, &sink, "world", 5, &error, -1), 5);
    const auto p = payloads(sink.taken);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0], "hello");
    EXPECT_EQ(p[1], "world");
}

struct ReadCase {
    const char* name;
    std::string stream;
    std::string payload;
};

std::vector<ReadCase> good_streams() {
    // Random bytes do not shrink, so the zlib payload is longer than its unpacked length, which
    // must not count as damage.
    const std::string big = pattern(5000, 3);
    // The empty frame before "x" must not come back as 0, which read_all() takes for the end.
    return {
        {"crc", frame(1, true, 0, "hello"), "hello"},
        {"no crc", frame(1, false, 0, "plain"), "plain"},
        {"zlib crc", frame(1, true, 1, std::string(3000, 'z')), std::string(3000, 'z')},
        {"zlib no crc", frame(1, false, 1, big), big},
        {"empty then data", frame(1, false, 0, "") + frame(1, true, 0, "x"), "x"},
        {"three", frame(1, true, 0, "ab") + frame(1, false, 1, "cd") + frame(1, true, 0, "ef"), "abcdef"},
    };
}

TEST(ProxyFrameRead, WholeAndEveryProperPrefix) {
    for (const ReadCase& c : good_streams()) {
        // Streams over 200 bytes are cut at each 97th byte, which keeps the number of runs down;
        // shorter ones at each byte.
        for (std::size_t cut = 0; cut <= c.stream.size(); cut += (c.stream.size() > 200 ? 97 : 1)) {
            TcpSession s = framed_record();
            ScriptedPeer peer;
            peer.incoming = c.stream.substr(0, cut);
            int last = 0, error = 0;
            std::string got = read_all(s, peer, &last, &error);
            // A prefix delivers only the frames it holds whole, then waits.
            EXPECT_TRUE(last == -1 || last == PROXY_FRAME_INCOMPLETE) << c.name << " cut " << cut << " last " << last;
            if (last == -1) {
                EXPECT_EQ(error, WSAEWOULDBLOCK);
            }
            // read_all() has used up the prefix, so peer.at equals cut and the whole stream
            // continues there. A partial frame not kept in the session would be missing from the
            // result.
            peer.incoming = c.stream;
            got += read_all(s, peer, &last, &error);
            EXPECT_EQ(got, c.payload) << c.name << " cut " << cut;
        }
    }
}

TEST(ProxyFrameRead, ByteByByteAndSmallOutput) {
    for (const ReadCase& c : good_streams()) {
        TcpSession s = framed_record();
        ScriptedPeer peer;
        peer.incoming = c.stream;
        // One byte per read and 7 per delivery: 3000 unpacked bytes need at least 429 deliveries,
        // so the codec has to hold the rest in between.
        peer.chunk = 1;
        int last = 0, error = 0;
        EXPECT_EQ(read_all(s, peer, &last, &error, 7), c.payload) << c.name;
    }
}

TEST(ProxyFrameRead, FixedSeedRandomFramesAndSplits) {
    std::mt19937 rng(4242);
    for (int round = 0; round < 40; ++round) {
        std::string stream, expected;
        const int frames = 1 + static_cast<int>(rng() % 6);
        for (int f = 0; f < frames; ++f) {
            const std::string data = pattern(rng() % 3000, static_cast<unsigned>(rng()));
            stream += frame(1, rng() & 1, static_cast<int>(rng() & 1), data);
            expected += data;
        }
        TcpSession s = framed_record();
        ScriptedPeer peer;
        peer.incoming = stream;
        peer.chunk = 1 + static_cast<int>(rng() % 700);
        int last = 0, error = 0;
        EXPECT_EQ(read_all(s, peer, &last, &error, 1 + static_cast<int>(rng() % 3000)), expected) << round;
    }
}

TEST(ProxyFrameRead, DamagedFramesAreErrorsAndDeliverNothing) {
    struct Case {
        const char* name;
        std::string bad;
        int error;
    };
    // This unpacks to 6 bytes where the header announces 10; the next one unpacks to 10 where it
    // announces 4.
    std::string short_zlib = frame(1, false, 1, "abcdef", 10);
    std::string long_zlib = frame(1, false, 1, "abcdefghij", 4);
    std::string garbage_zlib = frame(1, false, 0, "not zlib at all");
    // Set afterwards, because frame() would have packed the text properly if asked for compression
    // 1.
    garbage_zlib[2] = 1;
    const Case cases[] = {
        {"lengths differ uncompressed", frame(1, true, 0, "abc", 5), PROXY_ERROR_PROTOCOL},
        {"crc wrong", frame(1, true, 0, "abc", -1, 1), PROXY_ERROR_CHECKSUM},
        {"crc wrong zlib", frame(1, true, 1, "abcabc", -1, 7), PROXY_ERROR_CHECKSUM},
        {"zlib unpacks short", short_zlib, PROXY_ERROR_DECOMPRESSION},
        {"zlib unpacks long", long_zlib, PROXY_ERROR_DECOMPRESSION},
        {"not a zlib stream", garbage_zlib, PROXY_ERROR_DECOMPRESSION},
        {"unknown compression", frame(1, false, 2, "abc"), PROXY_ERROR_PROTOCOL},
        {"unknown action", frame(9, false, 0, "abc"), PROXY_ERROR_PROTOCOL},
    };
    for (const Case& c : cases) {
        TcpSession s = framed_record();
        ScriptedPeer peer;
        // The sound frame in front shows that data ahead of the damage is still delivered.
        peer.incoming = frame(1, true, 0, "good") + c.bad;
        int last = 0, error = 0;
        const std::string got = read_all(s, peer, &last, &error);
        EXPECT_EQ(got, "good") << c.name;
        EXPECT_EQ(last, -1) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(s.frame_out_len, 0) << c.name;
        // Nothing of the damaged frame shows up on a later read.
        EXPECT_EQ(read_all(s, peer, &last, &error), "") << c.name;
    }
}

TEST(ProxyFrameRead, DisconnectFrameEndsTheSession) {
    TcpSession s = framed_record();
    ScriptedPeer peer;
    peer.incoming = frame(1, true, 0, "bye") + bytes_of({2, 0, 0, 0, 0, 0, 0, 0});
    peer.chunk = 3;
    int last = 0, error = 0;
    EXPECT_EQ(read_all(s, peer, &last, &error), "bye");
    EXPECT_EQ(last, 0);
    EXPECT_EQ(error, 0);
    // Tells a disconnect the proxy announced from a connection that just closed; the read gives 0
    // for both.
    EXPECT_EQ(s.proxy_disconnected, 1);
}

TEST(ProxyFrameRead, ClosedConnectionReadsZero) {
    TcpSession s = framed_record();
    ScriptedPeer peer;
    peer.closed = true;
    char buffer[16];
    int error = 0;
    EXPECT_EQ(Proxy_frame_read_with(s, ScriptedPeer::read, &peer, buffer, 16, &error, -1), 0);
    EXPECT_EQ(s.proxy_disconnected, 0);
}

}  // namespace
