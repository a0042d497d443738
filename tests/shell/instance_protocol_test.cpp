// Frames of the instance channel: golden bytes, round trips, every proper
// prefix refused, corrupt lengths refused, random bytes never crash.
#include "shell/instance_protocol.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Takes ints so that values above 0x7F, such as 0xD0, can stand in the braces without narrowing.
// push_back keeps zero bytes, which a string built from a plain C literal would lose.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// The pointer belongs to s and is good only as long as s is. A temporary lives to the end of the
// full expression, so raw(bytes(...)) has to be used up within one call.
const unsigned char* raw(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(InstanceProtocolTest, GoldenFrame) {
    InstanceRequest request;
    request.code = INSTANCE_REGISTERED_FIRST + 1;
    request.wparam = 0x01020304;
    request.lparam = 0xA0B0C0D0;
    request.lines = {"Hi", ""};
    const auto frame = EncodeInstanceRequest(request);
    ASSERT_TRUE(frame);
    // Numbers go low byte first: after the magic come the code in two bytes (0x11), wparam and
    // lparam in four each, one byte for the line count, then each line as a two-byte length and
    // its characters. The empty second line is just 0, 0.
    EXPECT_EQ(*frame, bytes({'K', 'V', 'I', '1', 0x11, 0x00, 0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0, 2, 2, 0,
                             'H', 'i', 0, 0}));
    EXPECT_EQ(EncodeInstanceReply(0x4B764C72), bytes({0x72, 0x4C, 0x76, 0x4B}));
    EXPECT_EQ(DecodeInstanceReply(raw(bytes({0x72, 0x4C, 0x76, 0x4B}))), 0x4B764C72u);
}

TEST(InstanceProtocolTest, RoundTrips) {
    struct Case {
        const char* name;
        InstanceRequest request;
    };
    const std::string longest(INSTANCE_LINE_LIMIT, 'x');
    const Case cases[] = {
        {"probe", {INSTANCE_PROBE, 0, 0, {}}},
        {"terminate asking the password", {INSTANCE_TERMINATE, 1, 0, {}}},
        {"bring to front", {INSTANCE_BRING_TO_FRONT, 0, 0, {}}},
        {"scan data number", {INSTANCE_REGISTERED_FIRST + 2, 7, 0xFFFFFFFF, {}}},
        {"four full lines", {INSTANCE_REGISTERED_FIRST + 1, 0, 0, {longest, "b", "", longest}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = EncodeInstanceRequest(c.request);
        ASSERT_TRUE(frame);
        EXPECT_LE(frame->size(), INSTANCE_FRAME_LIMIT);
        // Asked with the header's bytes alone, the length must not exceed the real frame; with the
        // whole frame in hand it must be exact.
        EXPECT_EQ(InstanceFrameLength(raw(*frame), INSTANCE_HEADER_SIZE) <= frame->size(), true);
        EXPECT_EQ(InstanceFrameLength(raw(*frame), frame->size()), frame->size());
        const auto decoded = DecodeInstanceRequest(raw(*frame), frame->size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->code, c.request.code);
        EXPECT_EQ(decoded->wparam, c.request.wparam);
        EXPECT_EQ(decoded->lparam, c.request.lparam);
        EXPECT_EQ(decoded->lines, c.request.lines);
    }
}

TEST(InstanceProtocolTest, RequestsBeyondTheLimitsAreNotEncoded) {
    EXPECT_FALSE(EncodeInstanceRequest({INSTANCE_PROBE, 0, 0, {"a", "b", "c", "d", "e"}}));
    // 201 is written out rather than derived from the limit, so a limit raised past 200 fails
    // here.
    EXPECT_FALSE(EncodeInstanceRequest({INSTANCE_REGISTERED_FIRST + 1, 0, 0, {std::string(201, 'x')}}));
    EXPECT_FALSE(EncodeInstanceRequest({0x99, 0, 0, {}}));
}

TEST(InstanceProtocolTest, EveryProperPrefixIsRefused) {
    const auto frame = EncodeInstanceRequest({INSTANCE_REGISTERED_FIRST + 1, 5, 6, {"line one", "two"}});
    ASSERT_TRUE(frame);
    // raw() still points at the whole frame, so n alone tells the decoder where to stop. It runs
    // from 0 to one byte short of the full size.
    for (std::size_t n = 0; n < frame->size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(DecodeInstanceRequest(raw(*frame), n));
    }
    // Bytes after the frame are refused too.
    const std::string longer = *frame + "x";
    EXPECT_FALSE(DecodeInstanceRequest(raw(longer), longer.size()));
}

TEST(InstanceProtocolTest, CorruptFieldsAreRefused) {
    const auto good = EncodeInstanceRequest({INSTANCE_REGISTERED_FIRST + 1, 0, 0, {"abc"}});
    ASSERT_TRUE(good);
    struct Case {
        const char* name;
        // Position in a frame whose one line is "abc": 3 is the last character of the magic, 14
        // the line count, 15 the low byte of the line's length, which is 3. Writing 4 there stays
        // within the line limit but runs one byte past the end.
        std::size_t offset;
        char value;
    } const cases[] = {
        {"magic", 0, 'X'},
        {"version", 3, '2'},
        {"unknown code", 4, 0x55},
        {"five lines", 14, 5},
        {"line longer than the limit", 15, static_cast<char>(0xFF)},
        {"line longer than the frame", 15, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string frame = *good;
        frame[c.offset] = c.value;
        EXPECT_FALSE(DecodeInstanceRequest(raw(frame), frame.size()));
    }
    std::string huge = *good;
    // Both length bytes at 0xFF make 65535; a result of 0 is how InstanceFrameLength refuses.
    huge[15] = static_cast<char>(0xFF);
    huge[16] = static_cast<char>(0xFF);
    EXPECT_EQ(InstanceFrameLength(raw(huge), huge.size()), 0u);
}

TEST(InstanceProtocolTest, RandomBytesNeverCrash) {
    // The fixed seed makes a failing round come up again on the next run.
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 64);
    for (int round = 0; round < 20000; ++round) {
        // Without the magic in front, nearly all the random frames would be refused for that
        // alone.
        std::string frame = "KVI1";
        const int n = length(random);
        for (int i = 0; i < n; ++i) frame.push_back(static_cast<char>(byte(random)));
        if (round % 2) frame[4] = 0x11, frame[5] = 0;
        const auto decoded = DecodeInstanceRequest(raw(frame), frame.size());
        if (decoded) {
            EXPECT_LE(decoded->lines.size(), INSTANCE_LINE_COUNT_LIMIT);
            for (const std::string& line : decoded->lines) EXPECT_LE(line.size(), INSTANCE_LINE_LIMIT);
        }
        if (frame.size() >= INSTANCE_HEADER_SIZE) EXPECT_LE(InstanceFrameLength(raw(frame), frame.size()), INSTANCE_FRAME_LIMIT);
    }
}

}  // namespace
