#pragma once
// Frames of the external-control socket ("kelvara-control.sock" in the
// KELVARA_HOME folder). Each carries the fields of a client's request block
// by value, so nothing a client can rewrite is read while a command runs and
// nothing in a frame is ever taken as an address.
//
// Every frame (little-endian) is a 21-byte header and a text:
//   "KXC1", kind (u8), three u32 fields, text length in bytes (u32), text
// kind 1 request       (client -> program): channel id, argument, command
// kind 2 reply         (program -> client): result, 0, 0
// kind 3 notification  (program -> client): channel id, type, 0
// The text is UTF-16LE: whole units (an even byte count), each text ended by
// a 0 unit, several texts one after another. A request text is at most
// 20,000 bytes and, when not empty, ends with a 0 unit; a reply text at most
// 20,000 bytes; a notification text at most 18,050 bytes.
//
// A connection opens its channel with a request for channel 0 and argument 1
// (the reply's result is the channel id, its text the program version), then
// names that id in every request. The reply to a request comes before any
// later frame's reply; notifications come between replies.
//
// Core code: no Qt, no sockets. The program's listener, tools/extctl and the
// tests use it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char* EXTERNAL_CONTROL_CHANNEL_NAME = "kelvara-control.sock";

constexpr std::uint8_t EXTCTL_REQUEST = 1;
constexpr std::uint8_t EXTCTL_REPLY = 2;
constexpr std::uint8_t EXTCTL_NOTIFICATION = 3;

constexpr std::size_t EXTCTL_HEADER_SIZE = 21;
// The areas of the request block the frames stand for.
constexpr std::size_t EXTCTL_REQUEST_TEXT_LIMIT = 20000;       // request and result text area
constexpr std::size_t EXTCTL_NOTIFICATION_TEXT_LIMIT = 18050;  // notification text area

struct ExtctlFrame {
    std::uint8_t kind = 0;
    // Request: channel, argument, command. Reply: result. Notification:
    // channel, type.
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    std::u16string text;
};

// The text limit of a kind; 0 for an unknown kind.
std::size_t ExtctlTextLimit(std::uint8_t kind);
// Empty when the frame breaks its kind's rules (text too long, a request
// text without its final 0 unit, unknown kind).
std::optional<std::string> EncodeExtctlFrame(const ExtctlFrame& frame);

// Reads frames from a byte stream that arrives in any pieces. Feeding a
// stream whole, in parts or byte by byte gives the same frames. A frame
// whose header or text breaks the rules (not one of `accepted` kinds, a
// length past its kind's limit, an odd length, a request text without its
// final 0 unit) makes the reader failed for good: the caller drops the
// connection, since after a bad length nothing later can be trusted.
struct ExtctlReader {
    unsigned accepted_kinds = 0;  // bit (1 << kind)
    std::string pending;          // at most one frame's bytes
    bool failed = false;
    std::string error;            // why it failed, for the log
};
ExtctlReader MakeExtctlReader(unsigned accepted_kinds);
constexpr unsigned EXTCTL_ACCEPT_REQUESTS = 1u << EXTCTL_REQUEST;
constexpr unsigned EXTCTL_ACCEPT_ANSWERS = (1u << EXTCTL_REPLY) | (1u << EXTCTL_NOTIFICATION);

// Appends bytes; then take whole frames with ExtctlReaderNext.
void ExtctlReaderFeed(ExtctlReader& reader, const void* data, std::size_t length);
// The next whole frame, or nothing when more bytes are needed or the reader
// has failed.
std::optional<ExtctlFrame> ExtctlReaderNext(ExtctlReader& reader);

// Texts in and out of the UTF-16 area: a text and its 0 unit; text i of an
// area (nothing when the area holds fewer than i + 1 whole texts).
void AppendExtctlText(std::u16string& area, std::u16string_view text);
std::optional<std::u16string> ExtctlTextAt(const std::u16string& area, std::size_t index);
